// Inside the host layer: the environment the host commands get.
#pragma once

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

// The environment of the commands started next, made before they start (a
// child that shares the caller's memory must not allocate). Outside
// secure-execution mode it is the caller's environment as it is. In that
// mode it is PATH set to kSystemPath and, of the caller's variables, only
// those of the locale (LANG, LANGUAGE, LC_*) and of the time zone (TZ):
// none of the variables that change how a program, a shell or the dynamic
// loader behaves (LD_*, IFS, ENV, BASH_ENV, SHELLOPTS, GCONV_PATH, HOME,
// TMPDIR and the rest) reaches a command that runs with the caller's
// privileges. (Development builds keep NASALERT_* as well, the settings of
// the test stand-ins.)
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
