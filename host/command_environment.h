// Inside the host layer: the environment the host commands get.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nasalert::host {

// The search path for bare names when the caller's cannot be trusted
// (secure-execution mode) or there is none; in secure-execution mode it is
// the commands' PATH too.
inline constexpr char kSystemPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether the process runs in secure-execution mode (getauxval(AT_SECURE):
// a setuid or setgid program, or one that gained capabilities), whose
// environment is its caller's to choose.
bool secure_execution();

// The longest value of a variable that a command of a secure-execution
// caller keeps: a locale or a time zone is named in far fewer bytes.
inline constexpr std::size_t kLongestKeptValue = 128;

// The environment of the commands started next, made before they start (a
// child that shares the caller's memory must not allocate). Outside
// secure-execution mode it is the caller's environment as it is. In that
// mode it is PATH set to kSystemPath and, of the caller's variables, only
// those of the locale (LANG, LANGUAGE, LC_*) whose value holds no "/", and
// TZ when it names no file outside the system's time-zone directory and
// holds no "..", each of at most kLongestKeptValue bytes: none of the
// variables that change how a program, a shell or the dynamic loader
// behaves (LD_*, IFS, ENV, BASH_ENV, SHELLOPTS, GCONV_PATH, HOME, TMPDIR
// and the rest) reaches a command that runs with the caller's privileges,
// nor a path that would have it read a file of the caller's choosing.
// (Development builds keep NASALERT_* as well, the settings of the test
// stand-ins.)
class CommandEnvironment {
  public:
    CommandEnvironment();
    CommandEnvironment(const CommandEnvironment &) = delete;
    CommandEnvironment &operator=(const CommandEnvironment &) = delete;
    char *const *get() const { return variables_; }

  private:
    std::vector<std::string> kept_;
    std::vector<char *> pointers_;
    char *const *variables_;
};

} // namespace nasalert::host
