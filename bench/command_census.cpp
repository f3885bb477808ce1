// The processes an operation creates, for a count of helper processes and
// CPU migrations under perf stat (scripts/bench.sh census):
//   nasalert_command_census raise|plain|remove|none ROUNDS
// raise repeats the benchmarks' raise; plain starts that raise's commands
// as this process's own children with plain posix_spawn and replaces a
// file durably (the plain floor); remove removes, by code, four stored
// alerts of code 3 laid afresh before each round; none only sets up. Each
// prints the commands the library's operations logged per round, so that
// what perf counts beyond them is the library's own processes.
#include "bench/bench_root.h"
#include "bench/durable_replacement.h"
#include "bench/host_commands.h"
#include "bench/repeat_raise.h"
#include "nasalert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace nasalert::bench;

namespace {

std::string four_alerts_of_code_3() {
    std::string file = "<?xml version=\"1.0\"?>\n<config>";
    for (int id = 1; id <= 4; ++id)
        file += "<item><customer>0</customer><alertID>" + std::to_string(id) +
                "</alertID><alertCode>3</alertCode><alertTime>1</alertTime><parameter>bay" +
                std::to_string(id) + "</parameter><counts>1</counts></item>";
    return file + "</config>\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s raise|plain|remove|none ROUNDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int rounds = std::atoi(argv[2]);
    const std::vector<HostCommand> commands = commands_of_one_raise();
    const auto replace_file = durable_replacement_like("/var/log/alert.xml");
    const std::string four = four_alerts_of_code_3();
    bench_root().clear_commands();
    for (int i = 0; i < rounds; ++i) {
        if (mode == "raise") {
            raise_the_repeat();
        } else if (mode == "plain") {
            start_all(commands, Parent::caller);
            replace_file();
        } else if (mode == "remove") {
            bench_root().write("/var/log/alert.xml", four);
            removeAlertsByAlertCode(0, 3, 0, nullptr);
        }
        reap_descendants();
    }
    double logged = rounds > 0 && mode != "plain"
                        ? static_cast<double>(bench_root().commands().size()) / rounds
                        : static_cast<double>(mode == "plain" ? commands.size() : 0);
    std::printf("commands per round: %.2f\n", logged);
    return 0;
}
