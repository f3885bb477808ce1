/*
 * Builds a throwaway directory tree under the system's temporary directory and points the process
 * at it through environment variables, with the tree's bin first in PATH. The constructor lays out
 * the tree before it sets the environment, and the store and the command log are then plain files
 * beneath the root. The log is read back one line per command and emptied between measurements.
 * The shared instance is created on first use and deletes its tree when it is destroyed.
 */
#include "bench/bench_root.h"

#include "nasalert.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nasalert::bench {

namespace {

struct Standin {
    const char *dir, *name;
};
const Standin kStandins[] = {{"/usr/sbin/", "veltAlert.sh"},
                             {"/usr/local/sbin/", "ackAlert.sh"},
                             {"/usr/local/sbin/", "sendEmailAlerts.sh"},
                             {"/bin/", "alert_led.sh"},
                             {"/bin/", "send_sms"},
                             {"/bin/", "ganalytics"},
                             {"/bin/", "snmp_tool"},
                             {"/usr/bin/", "logger"},
                             {"/bin/", "sync"},
                             {"/bin/", "access_mtd"}};

constexpr char kStore[] =
    "/language 0\n/system_mgr/mail/alert_mail_priority 2\n/system_mgr/mail/alert_type 2\n";

// Splits at raw tabs and undoes backslash escapes, so an escaped tab stays inside its word. The
// last word is pushed even when empty: an empty line gives one empty word, so commands() can
// always skip the first.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') {
            words.push_back(word);
            word.clear();
        } else if (line[i] == '\\' && i + 1 < line.size()) {
            char c = line[++i];
            // Any other escaped character stands for itself, so a doubled backslash gives one. A
            // lone backslash at the end of the line is kept as it is.
            word += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            word += line[i];
        }
    }
    words.push_back(word);
    return words;
}

} // namespace

BenchRoot::BenchRoot() {
    // mkdtemp replaces the X's in place, so this must be a writable string; afterwards it holds
    // the real name.
    std::string templ = (fs::temp_directory_path() / "nasalert-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        std::abort();
    root_ = templ;
    for (const char *dir : {"/var/log", "/var/lock", "/usr/local/config", "/usr/sbin", "/usr/local/sbin",
                            "/usr/bin", "/bin", "/tmp", "/dev", "/etc/nas/strings"})
        fs::create_directories(root_ + dir);
    for (const Standin &s : kStandins)
        fs::create_symlink(NASALERT_STANDIN_PATH, root_ + s.dir + s.name);
    fs::copy(NASALERT_SOURCE_DIR "/data/strings", root_ + "/etc/nas/strings", fs::copy_options::recursive);
    write("/dev/console", "");
    write("/xmldbc.conf", kStore);
    const char *search = std::getenv("PATH");
    ::setenv("PATH", (root_ + "/bin:" + (search != nullptr ? search : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("NASALERT_ROOT", root_.c_str(), 1);
    ::setenv("NASALERT_CMDLOG", (root_ + "/commands.log").c_str(), 1);
    ::setenv("XMLDBC_STORE", (root_ + "/xmldbc.conf").c_str(), 1);
    ::setenv("QORLOG_FILE", (root_ + "/events.jsonl").c_str(), 1);
    // Commands left in the background become this process's children when
    // whatever started them exits, so that a benchmark can wait for them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::abort();
}

BenchRoot::~BenchRoot() {
    // With an error code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void BenchRoot::write(const std::string &fixed, const std::string &content) const {
    std::ofstream out(path(fixed), std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<LoggedCommand> BenchRoot::commands() const {
    std::vector<LoggedCommand> out;
    std::ifstream in(path("/commands.log"));
    for (std::string line; std::getline(in, line);) {
        // The first word is the command's parent process: left out, since
        // a background command's parent is this process or another.
        std::vector<std::string> words = split_tabs(line);
        LoggedCommand cmd;
        cmd.argv.assign(words.begin() + 1, words.end());
        out.push_back(cmd);
    }
    return out;
}

void BenchRoot::clear_commands() const {
    write("/commands.log", "");
}

void BenchRoot::set_repeat_interval(int seconds) const {
    // Starts again from the base store, so a second call replaces the interval instead of adding
    // another line.
    write("/xmldbc.conf",
          kStore + std::string("/system_mgr/mail/alert_repeat_interval ") + std::to_string(seconds) + "\n");
}

std::string BenchRoot::alert_file(int count) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    // Indexed by i % 3: record 1 gets 1003, record 2 gets 2006, record 3 gets 3. The counts cycle
    // separately, so record 3 has 4 and record 4 has 1.
    const int codes[] = {3, 1003, 2006};
    for (int i = 1; i <= count; ++i)
        xml << "  <item>\n    <customer>0</customer>\n    <alertID>" << i << "</alertID>\n    <alertCode>"
            << codes[i % 3] << "</alertCode>\n    <alertTime>1700000000</alertTime>\n    <parameter>" << i
            << "</parameter>\n    <counts>" << 1 + i % 4 << "</counts>\n  </item>\n";
    xml << "</config>\n";
    return xml.str();
}

BenchRoot &bench_root() {
    // A forked child has to leave with _exit: a normal exit would run this object's destructor and
    // delete the tree its parent still uses.
    static BenchRoot root;
    return root;
}

} // namespace nasalert::bench
