// nasalert watch and nasalert metrics, run as programs against a sandbox:
// a watcher sees every change of a burst in order, lives through the file
// going missing and stops on SIGINT and SIGTERM; the metrics pass promtool.
#include "tests/support/alert_records.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

using nasalert::test::Child;
using nasalert::test::kTool;
using nasalert::test::Sandbox;
using nasalert::test::Streams;

namespace {

const char *const kPromtool = "/usr/bin/promtool";

// Each test drives the real tool as a child process and judges it by what it leaves behind: exit
// status, the output files in the sandbox, or lines read from a running watcher. googletest builds
// a new fixture for each test, so alerts raised in one test do not reach the next.
class Fleet : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp returns at once and also keeps the test body from running, so the
    // catalogs are installed only when there is a tool to use them.
    void SetUp() override {
        if (kTool[0] == '\0')
            GTEST_SKIP() << "the nasalert tool is not built";
        sandbox.install_shipped_catalogs();
    }

    // Runs the tool to its end; its output is in the sandbox's /tool.out.
    int tool(std::vector<std::string> args) const {
        // args is taken by value, so the program's path can go in front without changing the
        // caller's list: {"fire", "3"} runs as kTool fire 3.
        args.insert(args.begin(), kTool);
        // Both files hold the output of the latest run alone, so a test has to read /tool.out or
        // /tool.err before it calls tool() or ok() again.
        return nasalert::test::run_program(args,
                                           {"", sandbox.path("/tool.out"), false, sandbox.path("/tool.err")});
    }
    // ASSERT_EQ needs a function returning void, and its failure leaves only this helper: the test
    // records the failure and goes on with its next line. Where a nonzero status is expected,
    // tests call tool() instead.
    void ok(const std::vector<std::string> &args) const {
        ASSERT_EQ(tool(args), 0) << sandbox.read("/tool.err");
    }

    // Starts the watcher and returns without waiting for it. Its standard output is piped, so that
    // the test can take it line by line with read_line(), while standard error gathers in
    // /watch.err. The caller owns the child; each test ends it with stop() to check the exit
    // status.
    std::unique_ptr<Child> watch(bool json) const {
        std::vector<std::string> argv = {kTool, "watch"};
        if (json)
            argv.push_back("--json");
        return std::make_unique<Child>(argv, Streams{"", "", true, sandbox.path("/watch.err")});
    }

    Sandbox sandbox;
};

// A string field of a JSON line, or a number's text.
std::string field(const std::string &line, const std::string &name) {
    // The key includes the colon and the one space after it, so the lookup depends on the tool
    // writing its JSON with exactly that spacing.
    std::string key = "\"" + name + "\": ";
    std::string::size_type at = line.find(key);
    // The mark for an absent field lets summary() work on lines without a code: the ready line
    // comes out as "ready ?/?", which some tests expect as it stands.
    if (at == std::string::npos)
        return "?";
    at += key.size();
    // The value ends at the next quote, with no unescaping, so use this only for fields whose
    // values hold no escaped quote.
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    // A number ends at the comma or the closing brace: from {"change": "ready", "alerts": 4} the
    // field alerts gives "4".
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// "KIND CODE/PARAMETER" of a watch line, with the count of a repeat.
std::string summary(const std::string &line) {
    // An alert without a parameter keeps its slash, so a second raise of code 1 reads "repeat 1/
    // x2". The count is added for repeats alone; the other kinds compare without it.
    std::string kind = field(line, "change");
    std::string out = kind + " " + field(line, "code") + "/" + field(line, "parameter");
    return kind == "repeat" ? out + " x" + field(line, "count") : out;
}

// Counts matches that do not overlap, going on behind each one. The part must not be empty: the
// position would then stay where it is and the loop would not end.
std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::string::size_type at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

// Takes at most count lines and leaves later ones for the next read. When read_line() gives
// nothing, the result is just shorter, so the caller's comparison fails and shows what did arrive.
std::vector<std::string> read_summaries(Child &child, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        std::optional<std::string> line = child.read_line();
        if (!line)
            break;
        lines.push_back(summary(*line));
    }
    return lines;
}

// The alerts raised before the start make up the watcher's first listing; everything after the
// ready line has to be reported as a change against it.
TEST_F(Fleet, WatchReportsEveryChangeOfABurstInOrder) {
    for (const char *bay : {"1", "2"})
        ok({"fire", "3", bay});
    ok({"fire", "1001", "1"});
    ok({"fire", "1"});
    std::unique_ptr<Child> watcher = watch(true);
    // The listing puts critical alerts before the warning and the newest first among the critical
    // ones: code 1 was raised last and leads, while 1001 follows both bays although it was raised
    // after them.
    EXPECT_EQ(read_summaries(*watcher, 4),
              (std::vector<std::string>{"current 1/", "current 3/2", "current 3/1", "current 1001/1"}));
    // Reading the ready line is also the synchronisation point: the watcher now has its starting
    // state, so what the test does next cannot turn up as "current".
    EXPECT_EQ(watcher->read_line(), "{\"change\": \"ready\", \"alerts\": 4}");

    // Each step through the tool, under the alert lock, as fast as it goes:
    // the watcher reads whenever it can, so steps merge into one snapshot.
    std::vector<std::string> expected;
    // Bays 3 to 8 give six "new" lines, the first six entries of expected; the comparison of the
    // order below relies on that number.
    for (int bay = 3; bay <= 8; ++bay) {
        ok({"fire", "3", std::to_string(bay)});
        expected.push_back("new 3/" + std::to_string(bay));
    }
    ok({"fire", "1"});
    ok({"remove", "--code", "3", "--parameter", "1"});
    ok({"fire", "2214", "4"});
    ok({"remove", "--code", "1001"});
    expected.insert(expected.end(), {"repeat 1/ x2", "removed 3/1", "new 2214/4", "removed 1001/1"});
    std::vector<std::string> seen = read_summaries(*watcher, expected.size());
    // When several steps fall into one snapshot, the lines of different kinds may come in another
    // order than the steps. The multiset ignores the order but still counts duplicates, so a
    // change reported twice or lost fails.
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    // Order is checked only among the new alerts of code 3, which must come out in the order they
    // were raised however the snapshots fell.
    std::vector<std::string> bays;
    for (const std::string &line : seen)
        if (line.rfind("new 3/", 0) == 0)
            bays.push_back(line);
    EXPECT_EQ(bays, std::vector<std::string>(expected.begin(), expected.begin() + 6))
        << "in the order raised";

    ok({"remove", "--all"});
    // Nine alerts are left by now: code 1, bays 2 to 8 of code 3, and 2214/4. A set is enough
    // here, since a duplicate among nine lines would leave one of the nine expected names missing.
    std::vector<std::string> removed = read_summaries(*watcher, 9);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()),
              (std::set<std::string>{"removed 1/", "removed 3/2", "removed 3/3", "removed 3/4", "removed 3/5",
                                     "removed 3/6", "removed 3/7", "removed 3/8", "removed 2214/4"}));
    // One more raise serves as a marker: any surplus line from the steps before would be read in
    // its place and fail the comparison.
    ok({"fire", "3", "9"});
    EXPECT_EQ(read_summaries(*watcher, 1), std::vector<std::string>{"new 3/9"})
        << "nothing else came between";
    EXPECT_EQ(watcher->stop(SIGTERM), 0);
}

TEST_F(Fleet, WatchLivesThroughAMissingFileAndStopsOnSignals) {
    // Each signal gets a whole round with a watcher of its own. The round begins by removing all
    // alerts, because the one before leaves its last raise in the file.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        ok({"remove", "--all"});
        ok({"fire", "3", "2"});
        std::unique_ptr<Child> watcher = watch(false);
        std::optional<std::string> current = watcher->read_line();
        // An assertion, not an expectation, because the lines below dereference the value.
        ASSERT_TRUE(current);
        // rfind with position 0 tests for a prefix. The match stops at the id, whose value the
        // test does not fix, and the next check takes up the line behind it.
        EXPECT_EQ(current->rfind("current  1  critical  code 3     id ", 0), 0u) << *current;
        EXPECT_NE(current->find("  count 1  Drive in bay 2 has failed"), std::string::npos) << *current;
        EXPECT_EQ(watcher->read_line(), "ready: 1 current alert, watching for changes");

        // A missing file counts as one without alerts, so the watcher reports the removal instead
        // of ending. The line is read before the file comes back; otherwise the watcher could see
        // only the later state.
        sandbox.remove("/var/log/alert.xml");
        std::optional<std::string> removed = watcher->read_line();
        EXPECT_EQ(removed.value_or("").rfind("removed  1  critical  code 3", 0), 0u) << removed.value_or("");
        // The next raise has to succeed over content that is no alert file, and the watcher has to
        // report its alert as new.
        sandbox.write("/var/log/alert.xml", "not an alert file");
        ok({"fire", "3", "7\n8"});
        std::optional<std::string> added = watcher->read_line();
        EXPECT_EQ(added.value_or("").rfind("new      1  critical  code 3 ", 0), 0u) << added.value_or("");
        // The parameter was passed with a real line break; the expected text has a backslash and
        // an n instead. This keeps one change to one line, which readers of the output depend on.
        EXPECT_NE(added.value_or("").find("Drive in bay 7\\n8 has failed"), std::string::npos)
            << "a line break of the values does not break the line";
        EXPECT_EQ(watcher->stop(signal, std::chrono::seconds(10)), 0) << "a clean exit";
        // With the process gone, read_line() must return nothing: no farewell line follows the
        // signal.
        EXPECT_EQ(watcher->read_line(std::chrono::seconds(1)), std::nullopt) << "the output ends";
    }
}

// A torn alert file (a writer in the middle of an in-place write) tells
// nothing: one line on standard error, no change, and the good file after
// it shows only what really changed.
TEST_F(Fleet, WatchReportsNothingForATornReading) {
    for (const char *bay : {"1", "2"})
        ok({"fire", "3", bay});
    std::unique_ptr<Child> watcher = watch(true);
    EXPECT_EQ(read_summaries(*watcher, 3),
              (std::vector<std::string>{"current 3/2", "current 3/1", "ready ?/?"}));
    // Two rounds show that the message is given once for each torn reading, and again for a new
    // one after a good file in between.
    for (int episode = 0; episode < 2; ++episode) {
        const std::string good = sandbox.read("/var/log/alert.xml");
        // Half of the text leaves the XML without its end, as a reader would find it during a
        // write in place.
        sandbox.write("/var/log/alert.xml", good.substr(0, good.size() / 2));
        // The good file may return only after the watcher has reported the torn one; restored
        // sooner, the torn state could pass unseen and the round would test nothing.
        EXPECT_TRUE(nasalert::test::eventually([&] {
            return count_of(sandbox.read("/watch.err"), "cannot read") ==
                   static_cast<std::size_t>(episode + 1);
        })) << sandbox.read("/watch.err");
        sandbox.write("/var/log/alert.xml", good);
        // The raise gives the watcher something to report. Its line must be the very next one, so
        // a removal or a second "new" for the old alerts would show up here.
        ok({"fire", "3", std::to_string(3 + episode)});
        EXPECT_EQ(read_summaries(*watcher, 1),
                  std::vector<std::string>{"new 3/" + std::to_string(3 + episode)});
    }
    EXPECT_EQ(watcher->stop(SIGTERM), 0);
    // Counting line breaks catches any other message on standard error, beyond the "cannot read"
    // lines counted above.
    EXPECT_EQ(count_of(sandbox.read("/watch.err"), "\n"), 2u) << "one line for each episode, nothing else\n"
                                                              << sandbox.read("/watch.err");
}

// A new id with the count of a first raise is a new alert, the one before
// it removed in between; a new id with a higher count is a repeat.
TEST_F(Fleet, WatchTellsAFreshRaiseFromARepeat) {
    using nasalert::test::alert_file_text;
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    // Code 3 with parameter 2 starts with id 5 and count 3, code 1 with id 6 and count 1. The
    // replacement gives both new ids, 9 and 10, but the first falls to count 1, hence removed and
    // new, and the second rises to 2, hence a repeat.
    sandbox.write("/var/log/alert.xml", alert_file_text({{0, 5, 3, now, "2", 3}, {0, 6, 1, now, "", 1}}));
    std::unique_ptr<Child> watcher = watch(true);
    EXPECT_EQ(read_summaries(*watcher, 3),
              (std::vector<std::string>{"current 3/2", "current 1/", "ready ?/?"}));
    // One replacement, so that the watcher reads both changes at once.
    sandbox.write("/var/log/alert.xml.next",
                  alert_file_text({{0, 9, 3, now, "2", 1}, {0, 10, 1, now, "", 2}}));
    // A rename within one directory swaps the file in a single step, so the watcher finds either
    // the old text or the new one, not a part.
    std::filesystem::rename(sandbox.path("/var/log/alert.xml.next"), sandbox.path("/var/log/alert.xml"));
    EXPECT_EQ(read_summaries(*watcher, 3),
              (std::vector<std::string>{"removed 3/2", "new 3/2", "repeat 1/ x2"}));
    EXPECT_EQ(watcher->stop(SIGTERM), 0);
}

// ---- Metrics ----
struct AlertSet {
    const char *name;
    // The arguments of each fire command, in order: a code and, where the alert has one, its
    // parameter.
    std::vector<std::vector<std::string>> raises;
    // Alerts expected to be current by severity once all raises are done, with repeats of one
    // alert counted once.
    int critical, warning, info;
};

// In "many", ten raises leave eight alerts: three bays and code 1 are critical, both 1001 and 1121
// warnings, 2214 info. The three raises of code 1 become one alert with three occurrences. The
// parameter of 1121 has quotes and a backslash to exercise label escaping. Keep this set last: the
// checks after the loop in the promtool test read its metrics.
const AlertSet kAlertSets[] = {
    {"none", {}, 0, 0, 0},
    {"one", {{"3", "2"}}, 1, 0, 0},
    {"many",
     {{"3", "1"},
      {"3", "2"},
      {"3", "3"},
      {"1"},
      {"1"},
      {"1"},
      {"1001", "1"},
      {"1001", "2"},
      {"2214", "4"},
      {"1121", "Acme,Stick \"64\",SN\\1,exfat,Backup"}},
     4,
     3,
     1},
};

// Turns a raise into a command line: {"3", "2"} becomes {"fire", "3", "2"}. The argument is a
// copy, so the constant table stays as it is.
std::vector<std::string> fire(std::vector<std::string> raise) {
    raise.insert(raise.begin(), "fire");
    return raise;
}

TEST_F(Fleet, MetricsPassPromtoolWithZeroOneAndManyAlerts) {
    if (!nasalert::test::program_exists(kPromtool))
        GTEST_SKIP() << kPromtool
                     << " is missing (Debian's prometheus package; scripts/bootstrap.sh installs it)";
    for (const AlertSet &set : kAlertSets) {
        SCOPED_TRACE(set.name);
        // The severity counts are absolute, so alerts from the set before have to go first.
        ok({"remove", "--all"});
        for (const auto &raise : set.raises)
            ok(fire(raise));
        ok({"metrics"});
        std::string text = sandbox.read("/tool.out");
        // A severity without alerts must still be exported, with 0. The line break at the end of
        // the searched text makes the number match whole, so that 1 is not found in 10.
        for (const auto &[severity, count] :
             {std::pair{"critical", set.critical}, {"warning", set.warning}, {"info", set.info}})
            EXPECT_NE(text.find("nasalert_alerts{severity=\"" + std::string(severity) + "\"} " +
                                std::to_string(count) + "\n"),
                      std::string::npos)
                << text;
        // promtool reads the metrics from standard input, here the file the tool has just written;
        // no other run of the tool may come between.
        int status = nasalert::test::run_program(
            {kPromtool, "check", "metrics"},
            {sandbox.path("/tool.out"), sandbox.path("/promtool.out"), false, sandbox.path("/promtool.out")});
        EXPECT_EQ(status, 0) << sandbox.read("/promtool.out") << "\n" << text;
    }
    std::string text = sandbox.read("/tool.out");
    // Code 1 was raised without a parameter and so carries no such label. In the series of 1121
    // each quote and backslash of the value is preceded by a backslash, as the Prometheus text
    // format requires.
    for (const char *series :
         {"nasalert_alert_occurrences{code=\"1\",severity=\"critical\"} 3\n",
          "nasalert_alert_occurrences{code=\"3\",parameter=\"2\",severity=\"critical\"} 1\n",
          "nasalert_alert_occurrences{code=\"1121\",parameter=\"Acme,Stick \\\"64\\\",SN\\\\1,exfat,Backup\","
          "severity=\"warning\"} 1\n",
          "nasalert_alert_file_readable 1\n"})
        EXPECT_NE(text.find(series), std::string::npos) << series << "\n" << text;
}

// A series is the alert it describes for as long as the alert is current:
// removing another alert of its code leaves its labels and values alone.
TEST_F(Fleet, MetricsSeriesKeepTheirIdentityAcrossRemovals) {
    for (const char *bay : {"1", "2", "3"})
        ok({"fire", "3", bay});
    // Runs metrics afresh and gathers every line whose labels start with this code and bay,
    // whatever the metric's name. Each match is widened to its full line including the line break:
    // with breaks at 10 and 30 it takes 20 characters from 11, the last being the break at 30.
    auto series_of_bay = [&](const std::string &bay) {
        ok({"metrics"});
        std::string lines, text = sandbox.read("/tool.out");
        for (std::string::size_type at = 0;
             (at = text.find("{code=\"3\",parameter=\"" + bay + "\"", at)) != std::string::npos; ++at)
            lines += text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at));
        // A label with the alert's place in the list would change when another alert goes, and
        // Prometheus would then see a different series.
        EXPECT_EQ(text.find("position="), std::string::npos) << text;
        return lines;
    };
    std::string bay2 = series_of_bay("2");
    // Makes sure that something was found; two empty strings would also pass the comparison below.
    EXPECT_NE(bay2.find("nasalert_alert_last_raised_timestamp_seconds{"), std::string::npos) << bay2;
    ok({"remove", "--code", "3", "--parameter", "1"});
    // The full text is compared, so the timestamps and the count have to stay the same as well as
    // the labels.
    EXPECT_EQ(series_of_bay("2"), bay2);
    EXPECT_EQ(series_of_bay("1"), "");
}

// A file that cannot be parsed tells nothing of the alerts: no count and no
// series, the readable gauge at 0 (in the output file too), and a failure.
TEST_F(Fleet, MetricsOfAnUnknownReadingExportNoAlerts) {
    const std::string file = sandbox.path("/textfile/nasalert.prom");
    // Old content in the output file shows that a failed reading still replaces it, so the
    // collector does not go on serving former values.
    sandbox.write("/textfile/nasalert.prom", "kept\n");
    ok({"fire", "3", "2"});
    const std::string good = sandbox.read("/var/log/alert.xml");
    struct Reading {
        const char *name;
        std::optional<std::string> content; // none: no file
        // The exit status expected of metrics, the same whether it prints or writes to a file.
        int status;
        const char *readable;
    };
    // Only a file that is there but cannot be parsed is an unknown reading. A missing one is a
    // known state without alerts: status 0 and the gauge at 1. It comes last because the check
    // after the loop reads the file it leaves.
    for (const Reading &reading : {Reading{"torn", good.substr(0, good.size() / 2), 1, "0"},
                                   Reading{"not XML", std::string("not an alert file"), 1, "0"},
                                   Reading{"missing", std::nullopt, 0, "1"}}) {
        SCOPED_TRACE(reading.name);
        if (reading.content)
            sandbox.write("/var/log/alert.xml", *reading.content);
        else
            sandbox.remove("/var/log/alert.xml");
        EXPECT_EQ(tool({"metrics"}), reading.status) << sandbox.read("/tool.err");
        std::string text = sandbox.read("/tool.out");
        // The leading line break ties the match to the start of a line, so the name within a HELP
        // or TYPE line does not count.
        EXPECT_NE(text.find(std::string("\nnasalert_alert_file_readable ") + reading.readable + "\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("nasalert_alerts{severity=\"critical\"} 1"), std::string::npos) << text;
        EXPECT_EQ(text.find("nasalert_alert_occurrences{"), std::string::npos) << text;
        EXPECT_EQ(tool({"metrics", "--output", file}), reading.status);
        std::string written = sandbox.read("/textfile/nasalert.prom");
        EXPECT_NE(written.find(std::string("\nnasalert_alert_file_readable ") + reading.readable + "\n"),
                  std::string::npos)
            << "an unknown reading is exported too, at once\n"
            << written;
        EXPECT_EQ(written.find("nasalert_alert_occurrences{"), std::string::npos) << written;
        // Compared whole, so the message must be the only output on standard error, and a good
        // reading must print nothing there. It belongs to the run with --output, the latest one.
        EXPECT_EQ(sandbox.read("/tool.err"), reading.status == 0 ? ""
                                                                 : "nasalert: metrics: cannot read " +
                                                                       sandbox.path("/var/log/alert.xml") +
                                                                       "; the alerts are unknown\n");
    }
    EXPECT_NE(sandbox.read("/textfile/nasalert.prom").find("nasalert_alerts{severity=\"critical\"} 0\n"),
              std::string::npos)
        << "a missing file holds no alerts";
}

// ---- The alerting rules shipped beside the manual page ----
const std::string kRules = NASALERT_SOURCE_DIR "/docs/nasalert-rules.yml";

// A promtool unit test that feeds the tool's own metrics, as they are now,
// to the rules for half an hour and expects `firing` (alertname code
// parameter ...) at `eval_time`.
std::string rules_test(const std::string &metrics, const std::vector<std::string> &firing,
                       const std::string &eval_time = "30m") {
    // Every quoted string in this YAML stands in single quotes, where double quotes and
    // backslashes of the labels need no further escaping.
    std::string out = "rule_files: ['" + kRules +
                      "']\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n"
                      "    input_series:\n";
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The value follows the last space of the line. Searching from the end matters because a
        // label value may contain spaces itself.
        std::string series = line.substr(0, line.rfind(' '));
        // YAML writes a single quote inside single quotes as two. The step of 2 passes over both,
        // or the loop would find the second one again and not end.
        for (std::string::size_type at = 0; (at = series.find('\'', at)) != std::string::npos; at += 2)
            series.insert(at, 1, '\'');
        // In promtool's notation 1x30 is the value 1 and thirty repeats of it: 31 samples at
        // one-minute steps, covering minutes 0 to 30 and so the default eval_time.
        out += "      - series: '" + series + "'\n        values: '" + line.substr(line.rfind(' ') + 1) +
               "x30'\n";
    }
    // Grouping by these three labels drops severity and the others, so the expected samples need
    // not name them. Each group is a single firing alert, hence the value 1 below.
    out += "    promql_expr_test:\n      - expr: count by (alertname, code, parameter) "
           "(ALERTS{alertstate=\"firing\"})\n        eval_time: " +
           eval_time + "\n        exp_samples:\n";
    for (const std::string &labels : firing)
        out += "          - labels: '" + labels + "'\n            value: 1\n";
    return out;
}

TEST_F(Fleet, RulesPassPromtoolAndFireOnTheToolsOwnMetrics) {
    if (!nasalert::test::program_exists(kPromtool))
        GTEST_SKIP() << kPromtool
                     << " is missing (Debian's prometheus package; scripts/bootstrap.sh installs it)";
    // Both output streams go to one file, which the next call overwrites; a failure message has to
    // read it right after the call.
    auto promtool = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {kPromtool};
        argv.insert(argv.end(), args.begin(), args.end());
        return nasalert::test::run_program(
            argv, {"", sandbox.path("/promtool.out"), false, sandbox.path("/promtool.out")});
    };
    EXPECT_EQ(promtool({"check", "rules", kRules}), 0) << sandbox.read("/promtool.out");
    EXPECT_EQ(promtool({"test", "rules", NASALERT_SOURCE_DIR "/docs/nasalert-rules.test.yml"}), 0)
        << sandbox.read("/promtool.out");

    ok({"fire", "3", "2"});
    ok({"fire", "1001", "1"});
    ok({"metrics"});
    // Only the critical alert is listed. promtool compares the complete result, so the 1001
    // warning, raised as well, must not fire a rule within the half hour.
    sandbox.write("/known.yml", rules_test(sandbox.read("/tool.out"),
                                           {"{alertname=\"NasAlertCritical\",code=\"3\",parameter=\"2\"}"}));
    EXPECT_EQ(promtool({"test", "rules", sandbox.path("/known.yml")}), 0)
        << sandbox.read("/promtool.out") << sandbox.read("/known.yml");

    // What the cron job writes for an unknown reading fires the rule within
    // its five minutes, the critical alert gone with the alerts' series.
    sandbox.write("/var/log/alert.xml", "not an alert file");
    // The status is 1 although the file is written; ok() would count that as a failure.
    EXPECT_EQ(tool({"metrics", "--output", sandbox.path("/nasalert.prom")}), 1);
    sandbox.write("/unknown.yml",
                  rules_test(sandbox.read("/nasalert.prom"), {"{alertname=\"NasAlertStateUnknown\"}"}, "5m"));
    EXPECT_EQ(promtool({"test", "rules", sandbox.path("/unknown.yml")}), 0)
        << sandbox.read("/promtool.out") << sandbox.read("/unknown.yml");
}

// The demo's bootstrap installs the build alone; the tests' one adds the
// engines they start.
TEST_F(Fleet, OnlyTheTestBootstrapInstallsTheEngines) {
    // Collects the package names that --list prints, one to a line. Without a set the script lists
    // what the tests need, which is how the second call below uses it.
    auto packages = [&](const std::vector<std::string> &sets) {
        std::vector<std::string> argv = {"/bin/bash", NASALERT_SOURCE_DIR "/scripts/bootstrap.sh", "--list"};
        argv.insert(argv.end(), sets.begin(), sets.end());
        EXPECT_EQ(nasalert::test::run_program(argv, {"", sandbox.path("/packages"), false, ""}), 0);
        std::set<std::string> names;
        std::istringstream lines(sandbox.read("/packages"));
        for (std::string line; std::getline(lines, line);)
            names.insert(line);
        return names;
    };
    const std::set<std::string> demo = packages({"build"}), tests = packages({});
    for (const char *engine : {"prometheus", "prometheus-alertmanager"}) {
        EXPECT_EQ(demo.count(engine), 0u) << engine;
        EXPECT_EQ(tests.count(engine), 1u) << engine;
    }
    for (const char *needed : {"cmake", "ninja-build", "libxml2-dev", "libcurl4-openssl-dev"})
        EXPECT_EQ(demo.count(needed), 1u) << needed;
    // std::includes needs both ranges sorted, which std::set provides. It holds the demo's
    // packages to be a subset of the tests'.
    EXPECT_TRUE(std::includes(tests.begin(), tests.end(), demo.begin(), demo.end()));
}

// Gives 0 when the file cannot be examined.
ino_t inode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Follows the output file through several runs: replaced by a new file each time, its neighbour
// left alone, its mode set anew, and a failure when its directory does not exist.
TEST_F(Fleet, MetricsOutputReplacesTheFileWhole) {
    const std::string file = sandbox.path("/textfile/nasalert.prom");
    sandbox.write("/textfile/other.prom", "# another collector's file\n");
    ok({"fire", "3", "2"});
    ok({"metrics", "--output", file});
    ino_t first = inode_of(file);
    ok({"fire", "1001", "1"});
    ok({"metrics", "--output=" + file});
    // The old file keeps its inode while the new one is being written beside it, so the two
    // numbers must differ; writing in place would leave the number the same.
    EXPECT_NE(inode_of(file), first) << "a new file renamed over the old one";
    std::string text = sandbox.read("/textfile/nasalert.prom");
    EXPECT_NE(text.find("nasalert_alerts{severity=\"warning\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnasalert_alert_file_read_timestamp_seconds "), std::string::npos) << text;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(sandbox.path("/textfile")))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nasalert.prom", "other.prom"})) << "no temporary left";
    // The mode is narrowed first to show that the replacement gets 0644 whatever the old file had.
    EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
    ok({"metrics", "--output", file});
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "readable by the collector";

    // The new content is first written to a file in the target's own directory, so a directory
    // that does not exist fails at that step.
    EXPECT_EQ(tool({"metrics", "--output", sandbox.path("/no/such/dir/nasalert.prom")}), 1);
    EXPECT_NE(sandbox.read("/tool.err").find("cannot create a file beside"), std::string::npos)
        << sandbox.read("/tool.err");
}

// ---- Bad command lines of the three commands ----
struct BadLine {
    std::vector<std::string> args;
    int status;
    // A part of the expected message, searched for anywhere in standard error.
    const char *message;
};

// Status 2 stands for a command line that is wrong in itself. The row with status 1 is well
// formed, but the token file it names cannot be read. Rows about other options of forward carry a
// valid URL, so that the option is the only thing wrong.
const BadLine kBadLines[] = {
    {{"watch", "now"}, 2, "watch: unexpected argument 'now'"},
    {{"watch", "--json=1"}, 2, "option --json takes no value"},
    {{"metrics", "--output"}, 2, "option --output needs a value"},
    {{"metrics", "--output", ""}, 2, "--output needs a file name"},
    {{"forward"}, 2, "forward: missing --alertmanager URL"},
    {{"forward", "--alertmanager", "127.0.0.1:9093"}, 2, "is not an http:// or https:// URL"},
    {{"forward", "--alertmanager", "ftp://127.0.0.1/"}, 2, "is not an http:// or https:// URL"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--interval", "0"},
     2,
     "interval '0' is out of range"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--label", "site"}, 2, "is not NAME=VALUE"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--label", "1x=a"}, 2, "is not NAME=VALUE"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--label", "__name__=a"}, 2, "is not NAME=VALUE"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--label", "severity=low"},
     2,
     "cannot set 'severity'"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--instance="}, 2, "--instance needs a name"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--bearer-token-file", "a", "--basic-auth-file",
      "b"},
     2,
     "choose one of --bearer-token-file and --basic-auth-file"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--bearer-token-file", "/no/such/token"},
     1,
     "cannot read the file of --bearer-token-file '/no/such/token'"},
    {{"forward", "--alertmanager", "http://127.0.0.1:1", "--interval", "5", "--interval", "6"},
     2,
     "option --interval given twice"},
};

TEST_F(Fleet, EachCommandHasItsHelp) {
    ok({"--help"});
    // Copied before the loop, as each command's own help overwrites /tool.out.
    std::string overview = sandbox.read("/tool.out");
    for (const char *command : {"watch", "metrics", "forward"}) {
        // The line break, the indent and the space behind the name match an entry in the command
        // list, not a mention of the word elsewhere.
        EXPECT_NE(overview.find(std::string("\n  ") + command + " "), std::string::npos) << overview;
        ok({command, "--help"});
        EXPECT_EQ(sandbox.read("/tool.out").rfind(std::string("usage: nasalert ") + command, 0), 0u)
            << sandbox.read("/tool.out");
    }
}

TEST_F(Fleet, BadCommandLinesFailWithTheirStatusAndMessage) {
    for (const BadLine &bad : kBadLines) {
        // The joined arguments name the failing row in each message, since the rows have no names
        // of their own.
        std::string shown;
        for (const std::string &arg : bad.args)
            shown += " " + arg;
        EXPECT_EQ(tool(bad.args), bad.status) << shown;
        std::string err = sandbox.read("/tool.err");
        EXPECT_NE(err.find(bad.message), std::string::npos) << shown << "\n" << err;
        // Errors belong on standard error alone; a script that reads the output must not get part
        // of a message as data.
        EXPECT_EQ(sandbox.read("/tool.out"), "") << shown;
    }
}

} // namespace
