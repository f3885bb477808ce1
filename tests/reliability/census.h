// The bookkeeping of the reliability runs: lines the workers append to
// files of the sandbox, and the size of a run.
#pragma once

#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nasalert::test {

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

// How many of the work items a run does: the value of the environment
// variable, else `fallback`.
int scale(const char *variable, int fallback);

} // namespace nasalert::test
