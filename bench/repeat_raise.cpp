#include "bench/repeat_raise.h"

#include "bench/bench_root.h"
#include "nasalert.h"

namespace nasalert::bench {

namespace {

// In the order the raise starts them: the registration and the e-mail
// script, the acknowledge of the replaced occurrence, the rewrite's sync
// and flash mirror, the LED, SMS, analytics, logger and trap commands.
const std::vector<Required> kOneRaise = {{"/usr/sbin/veltAlert.sh", Start::read_to_end, 1},
                                         {"/usr/local/sbin/sendEmailAlerts.sh", Start::background, 1},
                                         {"/usr/local/sbin/ackAlert.sh", Start::background, 1},
                                         {"sync", Start::waited, 1},
                                         {"access_mtd", Start::waited, 1},
                                         {"alert_led.sh", Start::waited, 1},
                                         {"send_sms", Start::background, 1},
                                         {"ganalytics", Start::waited, 1},
                                         {"/usr/bin/logger", Start::waited, 1},
                                         {"snmp_tool", Start::background, 1}};

} // namespace

void raise_the_repeat() {
    fireAlert(0, 3, "1");
}

void store_the_repeated_alert() {
    bench_root().write("/var/log/alert.xml", BenchRoot::alert_file(0));
    raise_the_repeat();
    reap_descendants();
}

std::vector<HostCommand> commands_of_one_raise() {
    store_the_repeated_alert();
    bench_root().clear_commands();
    raise_the_repeat();
    reap_descendants();
    return logged_as(kOneRaise);
}

} // namespace nasalert::bench
