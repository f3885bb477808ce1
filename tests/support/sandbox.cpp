#include "tests/support/sandbox.h"

#include "tests/support/process_state.h"

#include "host/host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "nasalert.h"

namespace fs = std::filesystem;

namespace nasalert::test {

namespace {

// The constructor links all of these to one program, so it is the name in argv[0] that tells the
// logged runs apart.
const char *const kStandinNames[] = {"veltAlert.sh", "ackAlert.sh", "sendEmailAlerts.sh", "alert_led.sh",
                                     "send_sms",     "ganalytics",  "snmp_tool",          "logger",
                                     "sync",         "access_mtd",  "sandbox_marker"};

// A run of the stand-in that the sandbox starts itself (see
// wait_until_commands_end); its command list leaves it out.
constexpr std::string_view kMarker = "sandbox_marker";

std::string unescape(const std::string &word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // A backslash at the very end of the word has nothing to escape and stays as it is.
        if (word[i] != '\\' || i + 1 == word.size()) {
            out += word[i];
            continue;
        }
        char c = word[++i];
        // Backslash and t become a tab, n and r likewise; any other character stands for itself,
        // so two backslashes give one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Splits at tabs: the first word is the parent's process id, the rest is argv. The line
// "41<tab>/usr/bin/logger<tab>hi" gives parent 41 and two words. Words are unescaped after the
// split, so a tab inside an argument, logged in escaped form, cannot break it in two.
Command parse_command(const std::string &line) {
    Command cmd;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t tab = line.find('\t', start);
        std::string word = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (first)
            cmd.parent = std::strtol(word.c_str(), nullptr, 10);
        else
            cmd.argv.push_back(unescape(word));
        first = false;
        if (tab == std::string::npos)
            return cmd;
        start = tab + 1;
    }
}

// The settings of the stand-in commands and the library's command deadline:
// a sandbox starts without them, as tests set them.
const char *const kTestSettings[] = {"NASALERT_STANDIN_EXIT",    "NASALERT_STANDIN_SLEEP_MS",
                                     "NASALERT_STANDIN_HANG_MS", "NASALERT_STANDIN_LINGER_MS",
                                     "NASALERT_VELT_OUTPUT",     "NASALERT_COMMAND_DEADLINE_MS",
                                     "NASALERT_STANDIN_ENV_DIR"};
// And what a sandbox sets or a test may change besides: put back as found.
const char *const kOtherVariables[] = {"PATH",         "NASALERT_ROOT", "NASALERT_CMDLOG",
                                       "XMLDBC_STORE", "QORLOG_FILE",   "TZ"};

// Keeps an unset variable (nothing) apart from one set to an empty text, and copies the value,
// because a later setenv may invalidate what getenv returned.
std::optional<std::string> variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// How long a test waits for a command to show up or to end: ample for an
// emulated machine under a parallel run.
constexpr std::chrono::seconds kCommandPatience(30);

// Polls `done` briefly until it holds; false when the patience ran out.
template <typename F> bool within_patience(F &&done) {
    return eventually(done, kCommandPatience, std::chrono::milliseconds(5));
}

// Whether a process other than this one has `entry` in its environment.
bool any_process_with(const std::string &entry) {
    const std::string self = std::to_string(::getpid());
    // With an error code, a /proc that cannot be opened gives an empty loop and the answer false,
    // not an exception.
    std::error_code ec;
    for (const fs::directory_entry &dir : fs::directory_iterator("/proc", ec)) {
        std::string pid = dir.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        // Entries in environ end in a zero byte and are compared whole. A process that has ended
        // meanwhile, or whose environ cannot be read, yields no entries and counts as not having
        // it.
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == entry)
                return true;
    }
    return false;
}

} // namespace

// "/usr/sbin/veltAlert.sh" gives "veltAlert.sh", a bare "sync" gives itself, and a run without any
// words gives an empty name.
std::string Command::name() const {
    if (argv.empty())
        return {};
    std::string::size_type slash = argv[0].rfind('/');
    return slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
}

Sandbox::Sandbox() {
    reset_library_state();
    // Must come before the first setenv or unsetenv below, or the destructor would restore the
    // sandbox's own values.
    save_environment();
    std::string templ = (fs::temp_directory_path() / "nasalert-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer;
    // afterwards `templ` is the real path.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    for (const char *dir : {"/var/log", "/var/lock", "/usr/local/config", "/usr/sbin", "/usr/local/sbin",
                            "/usr/bin", "/bin", "/tmp", "/dev", "/etc/nas/strings"})
        fs::create_directories(root_ + dir);
    // Links that land in /bin can be found by bare name, since that directory goes to the front of
    // PATH below. The directories made above must exist first.
    for (const char *name : kStandinNames) {
        std::string dir = std::string(name) == "veltAlert.sh" ? "/usr/sbin/"
                          : std::string(name) == "ackAlert.sh" || std::string(name) == "sendEmailAlerts.sh"
                              ? "/usr/local/sbin/"
                          : std::string(name) == "logger" ? "/usr/bin/"
                                                          : "/bin/";
        fs::create_symlink(NASALERT_STANDIN_PATH, root_ + dir + name);
    }
    // An ordinary file takes the place of the console device, so console() can read back what was
    // written.
    write("/dev/console", "");
    config_ = {
        {"/language", 0}, {"/system_mgr/mail/alert_mail_priority", 2}, {"/system_mgr/mail/alert_type", 2}};
    write_config();
    const char *path = std::getenv("PATH");
    // The old search path stays behind the sandbox's, so the machine's other programs are still
    // found. The text is complete before setenv replaces the value `path` points to.
    std::string search = root_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", search.c_str(), 1);
    ::setenv("NASALERT_ROOT", root_.c_str(), 1);
    ::setenv("NASALERT_CMDLOG", (root_ + "/commands.log").c_str(), 1);
    ::setenv("XMLDBC_STORE", (root_ + "/xmldbc.conf").c_str(), 1);
    ::setenv("QORLOG_FILE", (root_ + "/events.jsonl").c_str(), 1);
    for (const char *name : kTestSettings)
        ::unsetenv(name);
}

Sandbox::~Sandbox() {
    restore_environment();
    reset_library_state();
    // Errors while deleting are dropped, as a destructor must not throw.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void Sandbox::save_environment() {
    for (const char *name : kTestSettings)
        saved_environment_.emplace_back(name, variable(name));
    for (const char *name : kOtherVariables)
        saved_environment_.emplace_back(name, variable(name));
}

// A variable that was unset before is unset again, not left as an empty text.
void Sandbox::restore_environment() const {
    for (const auto &[name, value] : saved_environment_)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
}

std::string Sandbox::path(std::string_view fixed) const {
    // Plain joining, so `fixed` must begin with a slash. The path operator would not do: given an
    // absolute right side, it drops the root.
    return root_ + std::string(fixed);
}

void Sandbox::write(std::string_view fixed, std::string_view content) const {
    fs::create_directories(fs::path(path(fixed)).parent_path());
    std::ofstream out(path(fixed), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Sandbox::read(std::string_view fixed) const {
    return file_text(path(fixed));
}

bool Sandbox::exists(std::string_view fixed) const {
    std::error_code ec;
    // Looks at the entry itself without following links, so a link whose target is gone still
    // exists.
    return fs::exists(fs::symlink_status(path(fixed), ec));
}

void Sandbox::remove(std::string_view fixed) const {
    std::error_code ec;
    fs::remove(path(fixed), ec);
}

// Replaces the value of a known key or adds a new one, so a key has one line in the store. As the
// file is rewritten from config_, text a test wrote to it by hand is lost here.
void Sandbox::set_config(std::string_view key, int value) {
    for (auto &entry : config_)
        if (entry.first == key) {
            entry.second = value;
            write_config();
            return;
        }
    config_.emplace_back(std::string(key), value);
    write_config();
}

void Sandbox::write_config() const {
    std::string text;
    for (const auto &entry : config_)
        text += entry.first + " " + std::to_string(entry.second) + "\n";
    write("/xmldbc.conf", text);
}

std::vector<Command> Sandbox::commands() const {
    std::vector<Command> out;
    std::istringstream in(read("/commands.log"));
    std::string line;
    while (std::getline(in, line)) {
        Command cmd = parse_command(line);
        if (cmd.name() != kMarker)
            out.push_back(std::move(cmd));
    }
    return out;
}

std::size_t Sandbox::markers_logged() const {
    std::size_t count = 0;
    std::istringstream in(read("/commands.log"));
    for (std::string line; std::getline(in, line);)
        count += parse_command(line).name() == kMarker;
    return count;
}

std::vector<Command> Sandbox::commands_named(std::string_view name) const {
    std::vector<Command> out;
    // The list is a temporary of this call, so its elements can be moved out.
    for (Command &cmd : commands())
        if (cmd.name() == name)
            out.push_back(std::move(cmd));
    return out;
}

std::vector<Args> Sandbox::runs_of(std::string_view name) const {
    std::vector<Args> out;
    for (const Command &cmd : commands_named(name))
        out.push_back(cmd.args());
    return out;
}

// When the patience runs out it returns what it found, so callers check the size; there may also
// be more than `count`.
std::vector<Command> Sandbox::wait_for(std::string_view name, std::size_t count) const {
    std::vector<Command> found;
    within_patience([&] {
        found = commands_named(name);
        return found.size() >= count;
    });
    return found;
}

// Works in two steps whose order matters: the marker shows that earlier commands have begun to
// run, and only then can the search through /proc be relied on to find those still running.
void Sandbox::wait_until_commands_end() const {
    // A marker started now, the way the library starts a background
    // command, is logged only after every command started before it has
    // begun to run (an emulator may return from a start before that).
    std::size_t markers = markers_logged();
    // With two markers logged before, this waits for a third. If the marker cannot be started, the
    // wait is skipped.
    bool marked = host::run_background({std::string(kMarker)}) &&
                  within_patience([&] { return markers_logged() > markers; });
    // A command that runs has this sandbox's command log in its
    // environment: none is left once all have ended, and logged their runs.
    const std::string entry = "NASALERT_CMDLOG=" + root_ + "/commands.log";
    // The entry contains this sandbox's root, so commands of tests running in parallel do not hold
    // it up.
    bool ended = within_patience([&] { return !any_process_with(entry); });
    if (!marked || !ended)
        ADD_FAILURE() << "the sandbox's commands had not ended after " << kCommandPatience.count() << " s";
}

// Empties the log but leaves commands.log.lastid alone, so last_issued_id() keeps its value.
void Sandbox::clear_commands() const {
    write("/commands.log", "");
}

int Sandbox::last_issued_id() const {
    std::ifstream in(path("/commands.log.lastid"));
    // Stays 0 when the file is missing, that is, before an identifier is recorded.
    int id = 0;
    in >> id;
    return id;
}

std::vector<int> Sandbox::acknowledged_ids() const {
    std::vector<int> out;
    // Runs with more or fewer than one argument are passed over; an identifier acknowledged twice
    // appears twice.
    for (const Args &args : runs_of("ackAlert.sh"))
        if (args.size() == 1)
            out.push_back(std::atoi(args[0].c_str()));
    return out;
}

std::string Sandbox::console() const {
    return read("/dev/console");
}

std::vector<std::string> Sandbox::events() const {
    std::vector<std::string> out;
    std::istringstream in(read("/events.jsonl"));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

void Sandbox::install_shipped_catalogs() const {
    // Overwrites catalogs of the same name and leaves other files in place.
    fs::copy(NASALERT_SOURCE_DIR "/data/strings", path("/etc/nas/strings"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void Sandbox::write_catalog(std::string_view locale, std::string_view alert_text,
                            std::string_view system_text) const {
    std::string dir = "/etc/nas/strings/" + std::string(locale);
    write(dir + "/alertmessages.txt", alert_text);
    // Without a system text, a systemmessages.txt written earlier for this locale stays.
    if (!system_text.empty())
        write(dir + "/systemmessages.txt", system_text);
}

void Sandbox::set_standin(const char *variable, const std::string &value) {
    ::setenv(variable, value.c_str(), 1);
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes a plain function and a pointer so that stdout_of() can pass any callable without its
// header needing the test framework. `body` must not start a capture of its own, as only one can
// be active.
std::string capture_begin_end(void (*body)(void *), void *arg) {
    // Text still buffered from before would otherwise end up in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body(arg);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Uses a separate process because record locks belong to a process and would not conflict within
// one. The child sends one byte through the pipe once it has the lock, and the parent blocks until
// that byte arrives.
pid_t hold_alert_lock_in_child(const Sandbox &sandbox, const std::function<void()> &before_release,
                               int hold_ms) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(sandbox.path("/var/lock/alert.lock").c_str(), O_RDWR | O_CREAT, 0644);
        // Waits if the lock is already held; length 0 covers the file to its end, however long.
        lock_reg(fd, F_SETLKW64, F_WRLCK, 0, SEEK_SET, 0);
        (void)!::write(ready[1], "x", 1);
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
        // Runs in the child with the lock still held, so its changes reach the parent through
        // files, not through variables. The child then leaves by _exit, which skips exit handlers
        // and the flushing of output buffers copied from the parent.
        before_release();
        lock_reg(fd, F_SETLKW64, F_UNLCK, 0, SEEK_SET, 0);
        ::_exit(0);
    }
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
}

} // namespace nasalert::test
