// The host layer: every fixed path the library touches and every command it
// runs passes through here. Subsystems never call fork, exec, system, popen,
// rename or open on a fixed path themselves.
#pragma once

#include "host/fixed_names.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct stat;

namespace nasalert::host {

// The host path of a fixed path. In development builds a root directory
// given by NASALERT_ROOT is put in front of it; release builds return the
// path unchanged.
std::string resolve(std::string_view fixed_path);

// ---- Commands ----
// argv[0] is the program: an absolute fixed path (resolved as above) or a
// bare name found through the caller's PATH (absolute elements only; a
// fixed system PATH in secure-execution mode). Every argument reaches the
// program as it is: no shell is involved. Commands inherit the caller's
// signal mask, with SIGPIPE and SIGCHLD at their defaults, and its
// environment; in secure-execution mode only a fixed PATH and the caller's
// locale and time-zone variables (see command_environment.h), and the
// system's process state (prepare_for_commands in launch.h). Starting a
// command changes nothing of the process's own state: no signal
// disposition, no mask beyond the calling thread's. A command's parent is
// a helper process whose end sends no signal, so the caller's SIGCHLD
// handler and its wait() never see either (command_wait.h); the calling
// thread is suspended in the kernel, every signal blocked on it, until the
// helper's waited-for commands have ended or been stopped (at most a
// deadline and the kill grace each): a signal for that thread is handled
// then. (A setuid() or setgid() of another thread, which the C library
// carries out by signalling every thread, waits as long.)
using Argv = std::vector<std::string>;

// The wait status of a program that could not be started, as a shell would
// report a command it cannot find. Every command that cannot be started,
// of whatever kind, is reported ("Can not start <program> (<reason>)").
inline constexpr int kNotStarted = 127 << 8;

// A waited-for command runs in a process group of its own. If it has not
// ended by the deadline (measured on the monotonic clock), the whole group
// is killed, the command reaped and the stop reported; its wait status is
// then that of a process killed by SIGKILL.
int command_deadline_ms();

// How long a killed command may take to end before it is given up on: it
// is then reported and left behind, to be adopted, once its helper has
// ended, by init (or the caller's nearest child subreaper), as a background
// command is. (SIGKILL takes a process that the kernel is not holding in an
// uninterruptible wait at once; one that it holds is not waited for.)
inline constexpr int kKillGraceMs = 1000;

// The commands the heaviest operation waits for, a raise that passes every
// threshold, in the order it runs them: the registration, sync and the
// flash mirror of the rewritten alert file, the LED script, the analytics
// counter and the logger. (A removal waits for sync and the mirror alone.)
inline constexpr const char *kWaitedForByARaise[] = {kRegistration, kSync,      kFlashAccess,
                                                     kLedScript,    kAnalytics, kLogger};

// The most that one operation can spend waiting for its commands: each of
// them its deadline and then its kill grace.
int longest_hold_ms();

// The longest that a holder of the alert lock legitimately keeps it: its
// commands, and a margin for the read and rewrite of the alert file. Every
// wait for the lock, or for a turn at it, gives up once this much time has
// passed without the lock changing hands.
int lock_wait_bound_ms();

// Where the host layer reports what it had to do on its own (a stopped
// command, one given up on, one that could not be started, a failed
// poll). The debug channel installs itself here; nothing is reported
// before that.
using Reporter = void (*)(const char *message);
void set_reporter(Reporter reporter);

// Runs the command and waits for it; returns its wait status.
int run(const Argv &argv);

// The longest first line that run_first_line reads: a larger limit counts
// as this one.
inline constexpr std::size_t kLongestFirstLine = 256;

// Runs the command and reads the first line of its standard output (at
// most `limit` bytes, line end included), draining the rest, until the
// command itself has ended: a child it leaves behind holding the output
// open does not keep the caller waiting. Returns the wait status; `line`
// is empty when nothing was read (the part of a line read before a stop
// is kept). When the command's result cannot be read back from its helper
// that is reported ("Can not read the result of <program> (<reason>)"),
// the status is kNotStarted and `line` is empty.
int run_first_line(const Argv &argv, std::string &line, std::size_t limit);

// Starts the command in the background, in a process group of its own with
// standard input from /dev/null: not waited for, and it outlives the
// caller as a child of init (or of the caller's nearest child subreaper),
// never as a child the caller's wait() could see. Returns false when it
// could not be started.
bool run_background(const Argv &argv);

// Starts every command as run_background would, in order, through as few
// helper processes as can report on them (one per thousand or so): whether
// each one was started.
std::vector<bool> run_background_all(const std::vector<Argv> &commands);

class HelperStack;

// The commands of one operation, run together through one helper process
// rather than one each. While a batch is open on a thread, run_unexamined
// there queues the waited-for commands whose status nobody examines and
// start_unexamined the background ones; the outermost batch runs them when
// it closes (an inner one joins it): the waited-for ones in turn, in the
// order queued, each with its own deadline, and then the background ones,
// in the order queued. A command that run or run_first_line runs meanwhile
// runs at once, on the batch's helper stack, which is unmapped when the
// batch closes.
class CommandBatch {
  public:
    CommandBatch();
    ~CommandBatch();
    CommandBatch(const CommandBatch &) = delete;
    CommandBatch &operator=(const CommandBatch &) = delete;

    // For the host layer: what the batch has queued, made at the first use.
    struct Queue;
    Queue &queue();
    HelperStack &stack();

  private:
    CommandBatch *outer_;
    std::unique_ptr<Queue> queue_;
};

// For a waited-for command whose status nobody examines: run at once, or,
// while a batch is open on this thread, when the batch closes. Returns its
// wait status when it ran at once, 0 when it was queued.
int run_unexamined(Argv argv);

// For a background command whose start nobody examines: started as
// run_background would, at once or, while a batch is open on this thread,
// when the batch closes. When it cannot be started, `if_not_started` (if
// any) is reported after the report of every command of the batch that
// could not be started.
void start_unexamined(Argv argv, std::string if_not_started = {});

// The command as a readable line, for traces: the words joined by blanks.
std::string render(const Argv &argv);

// ---- Commands with arguments of the library's making ----
// Starts "ackAlert.sh NNNN" in the background, the identifier written with
// at least four digits: the host's alert service withdraws the occurrence.
// False when the command could not be started.
bool start_acknowledge(int alert_id);

// The same command through start_unexamined, for a caller that does not
// look at whether it started: `if_not_started` is reported if it was not.
void start_acknowledge_unexamined(int alert_id, std::string if_not_started = {});

// Runs "sync" and waits for it (run_unexamined: while a batch is open,
// when it closes).
void sync_disks();

// Copies the alert file to the flash mirror ("access_mtd" with "cp -f
// <alert file> <mirror directory>.") and waits; returns its wait status,
// or 0 when a batch is open on this thread and runs it when it closes
// (run_unexamined).
int mirror_alert_file();

// ---- Files ----
// How a file operation ended: ok, or the errno of the step that failed and
// that step's name, for the message that reports it.
struct FileStatus {
    int error = 0;
    const char *step = "";
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    static FileStatus failed(const char *step, int error) { return {error != 0 ? error : EIO, step}; }
};

// An owned descriptor, closed on destruction.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// Opens a host file for reading (close-on-exec). `fixed_path` is resolved.
// When it fails, errno says why.
Fd open_read(std::string_view fixed_path);

// fstat, made again when a signal interrupts it.
int fstat_of(int fd, struct stat &st);

// Reads from the descriptor to its end into `content`; the errno of a
// failed read, else 0.
int read_all(int fd, std::string &content);

// Opens a file for reading without following a symbolic link at its last
// component; for files that others may plant (the debug switch).
Fd open_read_nofollow(const std::string &host_path);

// Opens the debug file for appending, created 0600 when missing. It lies
// where another user may have planted something: a symbolic link at its
// last component is not followed, a FIFO does not block, and what was
// opened counts only when it is a regular file owned by root or by the
// effective user, writable by nobody else and with no other name (a link
// count of 1, so no hard link to another file); otherwise the result is
// invalid.
Fd open_debug_file(const std::string &host_path);

// Opens the console for writing, never as a controlling terminal.
Fd open_console();

// Opens the alert lock file (or its queue file, kLockQueueFile) read-write,
// creating it 0600 (and a missing directory, 01777) when it is not there,
// without following a symbolic link or blocking on a FIFO. Only a regular
// file with one name, of mode 0600, owned by root or the effective user is
// used, so that no other user can open it to hold a lock. Anything else at
// the name is replaced by a process running as root: a directory is moved
// aside under a unique name (and reported), and a new file made under a
// unique name is renamed over the name, once no writer holds the old one
// (waiting at most lock_wait_bound_ms()), so that no planter can take the
// free name and the holders of the old and the new file never overlap. A
// stale file is replaced, never changed in place. Any other failure (a
// descriptor limit, memory, I/O) replaces nothing: the result is invalid,
// with errno; so it is, as for any process not running as root, for a
// thing of the wrong kind: EINVAL for what is not a regular file, EPERM
// for a file of another user, with a second name or another mode.
Fd open_lock_file(std::string_view fixed_path = kLockFile);

// True when the resolved fixed path names, without following a link, the
// file open on `fd`.
bool names_file(std::string_view fixed_path, int fd);

// True when the resolved fixed path exists / can be read by the process.
bool exists(std::string_view fixed_path);
bool readable(std::string_view fixed_path);

// Writes the whole buffer; false on failure.
bool write_all(int fd, const void *data, std::size_t size);

// Replaces a file as one step: the new content is written to a temporary
// file beside the target, flushed to disk, checked to hold exactly the bytes
// written and renamed over it. A reader sees the old file or the new one,
// never a partial or missing file, and after a crash the name holds one of
// them whole; when any step fails the target is left byte for byte as it
// was and the temporary file is removed. The rename itself is made durable
// by the caller's "sync", which every write of the alert file runs next;
// the directory is not flushed twice. The temporary file is made afresh
// under a name of its own ("<target>.<pid>.<six random characters>.tmp"),
// never one that was there before. It takes the mode of the regular file it
// replaces, or `new_mode` (whatever the umask) when there is none. Every
// call is made again when a signal interrupts it. A temporary file that
// cannot be removed is reported, and the next replacement of the process
// removes it.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string target_host_path, mode_t new_mode = 0644);
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;
    ~ReplacementFile(); // removes the temporary file unless committed
    bool ok() const { return fd_.valid(); }
    // Why the temporary file could not be made or written, when it could not.
    FileStatus status() const { return status_; }
    // Appends the bytes, going on after short writes; after a failure every
    // later write and the commit fail with its status.
    FileStatus write(const void *data, std::size_t size);
    // Flush, check the size, close, rename over the target. On failure the
    // temporary file is removed and the target left as it was.
    FileStatus commit();
    // As commit, but the file made is not renamed over the target: it is
    // given the first of the names name_of(0), ... name_of(names - 1), in
    // the target's directory, that no file holds, by link(), which never
    // replaces a file (`taken` is its number); then the temporary name goes
    // and the directory is flushed. The target only gives the temporary
    // file its place and its mode. On failure no new name is taken, unless
    // the directory could not be flushed after the link.
    FileStatus commit_new(const std::function<std::string(unsigned)> &name_of, unsigned names,
                          unsigned &taken);

  private:
    FileStatus flush_and_check(struct stat &made);
    FileStatus rename_into_place(const struct stat &made);
    void discard();

    std::string target_;
    std::string temp_;
    Fd fd_;
    FileStatus status_;
    std::size_t written_ = 0;
    bool committed_ = false;
};

// Renames one host file over another (both already resolved).
bool rename_file(const std::string &from, const std::string &to);

// Seconds since the epoch.
int64_t now();

// Allocates zeroed memory for a record handed across the C interface
// (released with free). Null when memory is exhausted.
void *allocate_record(std::size_t size);

} // namespace nasalert::host
