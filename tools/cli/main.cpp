// nasalert: the command-line tool over the alert library.
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace nasalert::cli {

namespace {

struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &);
};

const Command kCommands[] = {{"fire", command_fire},
                             {"list", command_list},
                             {"remove", command_remove},
                             {"codes", command_codes},
                             {"check-catalog", command_check_catalog},
                             {"watch", command_watch},
                             {"metrics", command_metrics},
                             {"forward", command_forward}};

#ifdef NASALERT_ROOT_OVERRIDE
void set_default(const char *variable, const std::string &value) {
    ::setenv(variable, value.c_str(), 0);
}

// A development root: every fixed host path below it, its bin directory
// first in the search path, and the stand-ins' files inside it unless the
// caller named others.
void use_root(const std::string &root) {
    struct stat st;
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        failure("root '" + root + "' is not a directory");
    ::setenv("NASALERT_ROOT", root.c_str(), 1);
    const char *path = secure_getenv("PATH");
    std::string search = root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", search.c_str(), 1);
    set_default("NASALERT_CMDLOG", root + "/commands.log");
    set_default("XMLDBC_STORE", root + "/xmldbc.conf");
    set_default("QORLOG_FILE", root + "/events.jsonl");
}

// Takes "--root DIR" / "--root=DIR" from the front of the words.
// Without one, a root named by NASALERT_ROOT is used the same way (read as
// the library reads it, not in a program run with raised privileges).
void take_root(std::vector<std::string> &words) {
    if (!words.empty() && words[0].rfind("--root=", 0) == 0) {
        std::string root = words[0].substr(7);
        words.erase(words.begin());
        return use_root(root);
    }
    if (!words.empty() && words[0] == "--root") {
        if (words.size() < 2)
            usage_error("option --root needs a value\nTry 'nasalert --help'.");
        std::string root = words[1];
        words.erase(words.begin(), words.begin() + 2);
        return use_root(root);
    }
    const char *root = secure_getenv("NASALERT_ROOT");
    if (root != nullptr && root[0] != '\0')
        use_root(root);
}
#endif

// Runs the command; its errors name it, and a usage error points at its help.
int run_command(const Command &command, const std::vector<std::string> &args) {
    try {
        return command.run(args);
    } catch (const Error &error) {
        std::string hint = error.status() == kUsage
                               ? std::string("\nTry 'nasalert ") + command.name + " --help'."
                               : std::string();
        throw Error(error.status(), std::string(command.name) + ": " + error.what() + hint);
    }
}

int dispatch(std::vector<std::string> words) {
#ifdef NASALERT_ROOT_OVERRIDE
    take_root(words);
#endif
    if (words.empty())
        usage_error("no command given\nTry 'nasalert --help'.");
    const std::string &first = words[0];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(std::string(command_help("")).c_str(), stdout);
        return kSuccess;
    }
    if (first == "--version") {
        std::printf("nasalert %s\n", NASALERT_VERSION);
        return kSuccess;
    }
    for (const Command &command : kCommands)
        if (first == command.name)
            return run_command(command, {words.begin() + 1, words.end()});
    if (first[0] == '-')
        usage_error("unknown option '" + first + "'\nTry 'nasalert --help'.");
    usage_error("unknown command '" + first + "'\nTry 'nasalert --help'.");
}

} // namespace

} // namespace nasalert::cli

int main(int argc, char **argv) {
    using namespace nasalert::cli;
    try {
        int status = dispatch({argv + 1, argv + argc});
        return std::fflush(stdout) == 0 ? status : kFailure;
    } catch (const Error &error) {
        std::fflush(stdout);
        std::fprintf(stderr, "nasalert: %s\n", error.what());
        return error.status();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "nasalert: %s\n", error.what());
        return kFailure;
    }
}
