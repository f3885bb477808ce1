// A small caller that raises one alert repeatedly, for profilers: each
// raise merges into its stored alert with every channel open, as in the
// fireAlert benchmark. Its background commands are reaped between raises.
//   nasalert_fire_profile [raises]          raise, for callgrind or strace
//   nasalert_fire_profile --parts [rounds]  time the parts of one raise
// With --parts each round times, one after the other, the whole raise, its
// commands started with one durable replacement of a file of the alert
// file's size, as this process's own children (the plain floor) and each
// waited-for one through a parent of its own (the hidden floor), as in the
// fireAlert benchmark, and the library's work that
// the floors do not do, through the library's own interface: the catalog
// load (English is configured, so a raise loads one), the two threshold
// reads of the configuration store, the read of the alert file and its
// rewrite (and the sync and flash mirror the rewrite runs, timed on their
// own); and, to explain the rest, what the floor's durable replacement of
// a file costs and what the four background commands cost started plainly. It
// prints the median of each.
#include "bench/bench_root.h"
#include "bench/durable_replacement.h"
#include "bench/host_commands.h"
#include "bench/repeat_raise.h"
#include "bench/side_by_side.h"
#include "nasalert.h"
#include "xmldbc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace nasalert::bench {
namespace {

void raise_once() {
    raise_the_repeat();
    reap_descendants();
}

struct Part {
    const char *name;
    std::function<void()> run;
    std::vector<double> ms = {};
};

void rewrite_alert_file() {
    AlertXMLList *list = initAlertXMLList();
    readAlertXml("/var/log/alert.xml", list);
    createAlertXml("/var/log/alert.xml", list);
    freeAlertXMLList(list);
}

void read_alert_file() {
    AlertXMLList *list = initAlertXMLList();
    readAlertXml("/var/log/alert.xml", list);
    freeAlertXMLList(list);
}

std::vector<HostCommand> only(const std::vector<HostCommand> &all, const std::vector<std::string> &programs) {
    std::vector<HostCommand> out;
    for (const HostCommand &cmd : all)
        if (std::find(programs.begin(), programs.end(), cmd.argv[0]) != programs.end())
            out.push_back(cmd);
    return out;
}

// The library's work that the floor leaves out, through its interface.
std::vector<Part> parts_beyond_the_commands() {
    return {{"catalog load of the configured language (English)", [] { readAlertInfoFromFile(-1); }},
            {"two threshold reads of the configuration",
             [] {
                 xml_get_int("/system_mgr/mail/alert_mail_priority");
                 xml_get_int("/system_mgr/mail/alert_type");
             }},
            {"read of the alert file", read_alert_file},
            {"read and rewrite of the alert file", rewrite_alert_file}};
}

std::vector<Part> parts_of_one_raise() {
    std::vector<HostCommand> floor = commands_of_one_raise();
    std::vector<HostCommand> rewrite_commands = only(floor, {"sync", "access_mtd"});
    std::vector<HostCommand> background =
        only(floor,
             {"/usr/local/sbin/sendEmailAlerts.sh", "/usr/local/sbin/ackAlert.sh", "send_sms", "snmp_tool"});
    std::function<void()> replace_file = durable_replacement_like("/var/log/alert.xml");
    std::vector<Part> parts = {{"fireAlert", raise_the_repeat},
                               {"plain floor: commands as own children, replacement",
                                [floor, replace_file] {
                                    start_all(floor, Parent::caller);
                                    replace_file();
                                }},
                               {"hidden floor: a parent each, replacement", [floor, replace_file] {
                                    start_all(floor);
                                    replace_file();
                                }}};
    for (Part &p : parts_beyond_the_commands())
        parts.push_back(std::move(p));
    parts.push_back(
        {"  of which its sync and mirror, plain", [rewrite_commands] { start_all(rewrite_commands); }});
    parts.push_back({"  of which a durable replacement of its size", replace_file});
    parts.push_back(
        {"diagnostic: the four background commands, plain", [background] { start_all(background); }});
    return parts;
}

void print_parts(int rounds) {
    std::vector<Part> parts = parts_of_one_raise();
    for (int i = 0; i < rounds; ++i) {
        for (Part &p : parts)
            p.ms.push_back(timed_ms({{}, p.run}));
        bench_root().clear_commands();
    }
    for (const Part &p : parts)
        std::printf("%-50s %8.3f ms\n", p.name, median(p.ms));
}

} // namespace
} // namespace nasalert::bench

int main(int argc, char **argv) {
    using namespace nasalert::bench;
    const bool parts = argc > 1 && std::strcmp(argv[1], "--parts") == 0;
    const int count = argc > 1 + parts ? std::atoi(argv[1 + parts]) : 20;
    store_the_repeated_alert();
    if (parts) {
        print_parts(count);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        raise_once();
    return 0;
}
