// Reading back what the library left besides the alert file (read through
// tests/support/alert_records.h): the identifiers the registration stand-in
// issued and the ones acknowledged.
#pragma once

#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nasalert::test {

// The last identifier the registration stand-in issued.
inline int last_issued_id(const Sandbox &sandbox) {
    std::ifstream in(sandbox.path("/commands.log.lastid"));
    int id = 0;
    in >> id;
    return id;
}

inline std::vector<int> acknowledged_ids(const Sandbox &sandbox) {
    std::vector<int> out;
    for (const Args &args : sandbox.runs_of("ackAlert.sh"))
        if (args.size() == 1)
            out.push_back(std::atoi(args[0].c_str()));
    return out;
}

// Integers, one a line, from a file below the sandbox.
inline std::vector<std::string> lines_of(const Sandbox &sandbox, const std::string &fixed) {
    std::vector<std::string> out;
    std::ifstream in(sandbox.path(fixed));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// Appends one line, in one write, to a file below the root.
void append_line(const std::string &host_path, const std::string &line);

// Runs `body` in a child process with its standard output discarded;
// returns the child's pid.
template <typename F> pid_t in_child(F &&body);

// How many of the work items a run does: the value of the environment
// variable, else `fallback`.
int scale(const char *variable, int fallback);

} // namespace nasalert::test

#include <fcntl.h>
#include <unistd.h>

namespace nasalert::test {
template <typename F> pid_t in_child(F &&body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        body();
        ::_exit(0);
    }
    return pid;
}
} // namespace nasalert::test
