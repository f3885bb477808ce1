// Every file call of every writing operation made to fail, one at a time.
//
// For each operation the sweep first runs it without a fault and counts the
// file calls it makes; then it runs it again once per call number and per
// fault, each run in a child of its own with a host root of its own, several
// at once. After each run: the alert file parses and holds exactly the
// records it held before the operation or those it holds after it; no
// temporary file is left (unless the fault was the removal of that very
// file, which is then reported and done by the next write); an unparsable
// file is kept whole; what the operation returned and said agrees with
// what the file holds; no acknowledgement names a record still stored and
// no registration is left that no record holds; an interrupted call, a
// short transfer and a rename that took effect but reported an error all
// end with the operation done; and the next operation, without a fault,
// works and loses nothing. Each case prints its rows of the table of
// outcomes.
#include "host/testing.h"
#include "nasalert.h"
#include "tests/support/alert_records.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nasalert::test {
namespace {

namespace fs = std::filesystem;
using nasalert::testing::FileFault;

constexpr char kAlertFile[] = "/var/log/alert.xml";
constexpr int kNextCode = 2002; // the raise after each run

struct Fault {
    FileFault kind;
    const char *name;
};
const Fault kFaults[] = {
    {FileFault::eio, "EIO"},
    {FileFault::enospc, "ENOSPC"},
    {FileFault::edquot, "EDQUOT"},
    {FileFault::efbig, "EFBIG"},
    {FileFault::erofs, "EROFS"},
    {FileFault::eintr, "EINTR"},
    {FileFault::short_transfer, "short"},
    {FileFault::done_but_eio, "done+EIO"},
};

bool transfers(const std::string &call) {
    return call == "read" || call == "write" || call == "pread" || call == "pwrite";
}

// What the file holds before the operation.
enum class Start { three, recent, unparsable, missing, large };

// How an operation tells its caller whether it was done.
enum class Answer { none, zero_when_done, minus_one_when_not };

struct Scenario {
    const char *name;
    Start start;
    Answer answer;
    int (*operation)();
};

int create_four() {
    Records four = {
        {0, 7, 3, 10, "2", 1}, {0, 9, 2001, 30, "", 1}, {0, 11, 1003, 40, "", 1}, {0, 12, 1001, 50, "B", 3}};
    List list = list_of(four);
    return createAlertXml(kAlertFile, list.get());
}

const Scenario kScenarios[] = {
    {"NewRaise", Start::three, Answer::none, [] { return fireAlert(0, 1003, nullptr), 0; }},
    {"MergingRaise", Start::three, Answer::none, [] { return fireAlert(0, 3, "2"), 0; }},
    {"CountedRepeat", Start::recent, Answer::none, [] { return fireAlert(0, 3, "2"), 0; }},
    {"RemoveById", Start::three, Answer::zero_when_done, [] { return removeQORAlert(0, 8); }},
    {"RemoveAll", Start::three, Answer::none, [] { return removeAllAlertInfo(), 0; }},
    {"RemoveFirstWarning", Start::three, Answer::none, [] { return removeWarningOrInfoAlert(1001), 0; }},
    {"RemoveAtPosition", Start::three, Answer::none, [] { return removeSingleAlertInfo(0, 2), 0; }},
    {"RemoveByCode", Start::three, Answer::none,
     [] { return removeAlertsByAlertCode(0, 2001, 0, nullptr), 0; }},
    {"CreateAlertXml", Start::three, Answer::minus_one_when_not, create_four},
    {"RaiseOverUnparsable", Start::unparsable, Answer::none, [] { return fireAlert(0, 1003, nullptr), 0; }},
    {"RaiseOverMissing", Start::missing, Answer::none, [] { return fireAlert(0, 1003, nullptr), 0; }},
    {"RaiseOverLarge", Start::large, Answer::none, [] { return fireAlert(0, 1003, nullptr), 0; }},
};

Records start_records(Start start) {
    auto now = static_cast<int32_t>(std::time(nullptr));
    switch (start) {
    case Start::three:
        return {{0, 7, 3, 10, "2", 1}, {0, 8, 1001, 20, "A", 2}, {0, 9, 2001, 30, "", 1}};
    case Start::recent:
        return {{0, 7, 3, now, "2", 1}, {0, 8, 1001, now, "A", 2}};
    case Start::large: {
        Records many;
        for (int i = 1; i <= 200; ++i)
            many.push_back({0, 100 + i, 3, i, "bay " + std::to_string(i) + std::string(600, 'p'), 1});
        return many;
    }
    default:
        return {};
    }
}

std::string unparsable_text() {
    std::string text = alert_file_text(start_records(Start::three));
    return text.substr(0, text.size() - 20);
}

// The time of an occurrence of the run itself differs from run to run.
Records without_run_times(Records records) {
    for (Stored &r : records)
        if (r.time > 1000000)
            r.time = 0;
    return records;
}

struct Expected {
    Start start;
    Records before;
    Records after; // what a run without a fault leaves
};

void set_up_root(Sandbox &sandbox, const Expected &run) {
    sandbox.write_catalog("en_US", "0003 = Drive %1 failed\r\n1001 = Volume %1 degraded\r\n"
                                   "1003 = Fan stopped\r\n2001 = Update ready\r\n2002 = Backup done\r\n");
    sandbox.set_config("/system_mgr/mail/alert_repeat_interval", 3600);
    if (run.start == Start::unparsable)
        sandbox.write(kAlertFile, unparsable_text());
    else if (run.start != Start::missing)
        sandbox.write(kAlertFile, alert_file_text(run.before));
}

std::set<std::string> names_in_log(const Sandbox &sandbox) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(sandbox.path("/var/log")))
        names.insert(entry.path().filename().string());
    return names;
}

bool temporary_left(const Sandbox &sandbox) {
    for (const std::string &name : names_in_log(sandbox))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    return false;
}

// Whether the unparsable text is still there whole: at the alert file's
// name or in a copy kept beside it.
bool unparsable_kept(const Sandbox &sandbox) {
    const std::string text = unparsable_text();
    for (const std::string &name : names_in_log(sandbox))
        if (name.rfind("alert.xml", 0) == 0 && file_text(sandbox.path("/var/log/" + name)) == text)
            return true;
    return false;
}

std::set<int> ids_of(const Records &records) {
    std::set<int> ids;
    for (const Stored &r : records)
        ids.insert(r.id);
    return ids;
}

// What one faulted run came to: "before", "after", "not made" (the fault
// did not apply to that call), and every check that failed.
struct Outcome {
    std::string state;
    std::string call;
    std::vector<std::string> problems;
};

class Checker {
  public:
    Checker(const Sandbox &sandbox, const Expected &run) : sandbox_(sandbox), run_(run) {}

    Outcome check(const Scenario &scenario, const Fault &fault, int answer, const std::string &call) {
        Outcome outcome;
        outcome.call = call;
        bool parsed = false;
        Records now = without_run_times(stored_records(&parsed));
        bool missing = !sandbox_.exists(kAlertFile);
        bool before = run_.start == Start::missing      ? missing
                      : run_.start == Start::unparsable ? sandbox_.read(kAlertFile) == unparsable_text()
                                                        : parsed && now == run_.before;
        bool after = parsed && now == run_.after;
        outcome.state = after ? "after" : before ? "before" : "neither";
        std::string console = sandbox_.console();
        if (!before && !after)
            problem(outcome, "the file holds neither the records before nor those after (" +
                                 std::to_string(now.size()) + " records)");
        bool reported_left = console.find("Can not remove temporary file") != std::string::npos;
        if (temporary_left(sandbox_) && !(reported_left && call == "unlink"))
            problem(outcome, "a temporary file is left");
        if (run_.start == Start::unparsable && !unparsable_kept(sandbox_))
            problem(outcome, "the unparsable file is lost");
        check_answer(outcome, scenario, answer, before, after, console);
        if ((fault.kind == FileFault::eintr || fault.kind == FileFault::short_transfer ||
             (fault.kind == FileFault::done_but_eio && call == "rename")) &&
            !after)
            problem(outcome, "the operation was not carried on to its end");
        check_commands(outcome, now);
        check_next_operation(outcome, after ? run_.after : run_.before);
        return outcome;
    }

  private:
    static void problem(Outcome &outcome, std::string text) { outcome.problems.push_back(std::move(text)); }

    void check_answer(Outcome &outcome, const Scenario &scenario, int answer, bool before, bool after,
                      const std::string &console) const {
        bool changes = run_.before != run_.after || run_.start == Start::unparsable;
        if (scenario.answer == Answer::zero_when_done && (answer == 0) != after)
            problem(outcome, "returned " + std::to_string(answer));
        if (scenario.answer == Answer::minus_one_when_not && (answer != -1) != after)
            problem(outcome, "returned " + std::to_string(answer));
        bool said_failure =
            console.find("Can not ") != std::string::npos || console.find("Could not ") != std::string::npos;
        if (changes && before && !after && !said_failure)
            problem(outcome, "not done and nothing said");
        if (after && console.find("left as it was") != std::string::npos)
            problem(outcome, "done, and reported as not done");
    }

    // Acknowledgements are started in the background: they are all logged
    // once every command has ended.
    void check_commands(Outcome &outcome, const Records &now) const {
        sandbox_.wait_until_commands_end();
        std::set<int> stored = ids_of(now);
        std::vector<int> acknowledged = sandbox_.acknowledged_ids();
        for (int id : acknowledged)
            if (stored.count(id) != 0)
                problem(outcome, "acknowledged " + std::to_string(id) + ", still stored");
        int last = sandbox_.last_issued_id();
        int issued = static_cast<int>(sandbox_.commands_named("veltAlert.sh").size());
        for (int id = last - issued + 1; id <= last; ++id)
            if (stored.count(id) == 0 &&
                std::find(acknowledged.begin(), acknowledged.end(), id) == acknowledged.end())
                problem(outcome, "registered " + std::to_string(id) + ", neither stored nor withdrawn");
    }

    void check_next_operation(Outcome &outcome, const Records &held) const {
        fireAlert(0, kNextCode, "next");
        bool parsed = false;
        Records next = without_run_times(stored_records(&parsed));
        bool kept = parsed && next.size() == held.size() + 1;
        for (const Stored &r : held)
            kept = kept && std::find(next.begin(), next.end(), r) != next.end();
        bool raised =
            std::any_of(next.begin(), next.end(), [](const Stored &r) { return r.code == kNextCode; });
        if (!kept || !raised)
            problem(outcome, "the next raise lost something (" + std::to_string(next.size()) + " records)");
        if (temporary_left(sandbox_))
            problem(outcome, "a temporary file is left after the next raise");
        if (run_.start == Start::unparsable && !unparsable_kept(sandbox_))
            problem(outcome, "the unparsable file is lost after the next raise");
    }

    const Sandbox &sandbox_;
    const Expected &run_;
};

// One line: state, call, then the problems.
std::string encode(const Outcome &outcome) {
    std::string line = outcome.state + "\t" + outcome.call;
    for (const std::string &p : outcome.problems)
        line += "\t" + p;
    return line + "\n";
}

Outcome decode(const std::string &line) {
    Outcome outcome;
    std::stringstream in(line);
    std::getline(in, outcome.state, '\t');
    std::getline(in, outcome.call, '\t');
    for (std::string p; std::getline(in, p, '\t');)
        outcome.problems.push_back(p);
    return outcome;
}

// One run in a child with a root of its own; its outcome comes back on a
// pipe. nth 0: the run without a fault, which reports the calls it made.
struct Child {
    pid_t pid = -1;
    int reader = -1;
    int nth = 0;
    const Fault *fault = nullptr;
};

void run_case(int out, const Scenario &scenario, const Expected &run, int nth, const Fault *fault) {
    std::string line;
    // The XML library reports each parse error on standard error.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    {
        Sandbox sandbox;
        set_up_root(sandbox, run);
        nasalert::testing::fail_file_call(nth, fault != nullptr ? fault->kind : FileFault::none);
        int answer = 0;
        stdout_of([&] { answer = scenario.operation(); });
        std::vector<std::string> calls = nasalert::testing::file_calls_made();
        bool made = nasalert::testing::file_fault_made();
        nasalert::testing::stop_file_faults();
        if (fault == nullptr) {
            sandbox.wait_until_commands_end();
            for (const std::string &call : calls)
                line += call + " ";
            line += "\n" + sandbox.read(kAlertFile);
        } else if (!made) {
            line =
                encode({"not made", calls.size() >= static_cast<std::size_t>(nth) ? calls[nth - 1] : "", {}});
        } else {
            Checker checker(sandbox, run);
            line = encode(checker.check(scenario, *fault, answer, calls[nth - 1]));
        }
    }
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(out, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

Child start_child(const Scenario &scenario, const Expected &run, int nth, const Fault *fault) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        run_case(fds[1], scenario, run, nth, fault);
        ::_exit(0);
    }
    ::close(fds[1]);
    return {pid, fds[0], nth, fault};
}

std::string finish_child(const Child &child) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.reader, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.reader);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text = "crashed\t\tthe run ended with status " + std::to_string(status) + "\n";
    return text;
}

// Half the processors this process may run on (ctest runs other cases
// beside it), at least two.
std::size_t parallel_runs() {
    cpu_set_t set;
    std::size_t cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return std::clamp<std::size_t>(cores / 2, 2, 6);
}

// The records a file text holds, read by the library in a root of its own.
Records records_of_text(const std::string &text) {
    Sandbox sandbox;
    sandbox.write(kAlertFile, text);
    return without_run_times(stored_records());
}

// Tallies per fault: how many runs ended with the file as before, as after,
// or with a problem; each problem is printed with its run.
struct Tally {
    int before = 0, after = 0, bad = 0, not_made = 0;
};

// The run without a fault: the names of the file calls it made, and the
// records it left.
std::vector<std::string> count_calls(const Scenario &scenario, Expected &run) {
    std::string counted = finish_child(start_child(scenario, run, 0, nullptr));
    std::string::size_type end = counted.find('\n');
    std::vector<std::string> calls;
    if (end == std::string::npos)
        return calls;
    run.after = records_of_text(counted.substr(end + 1));
    std::stringstream names(counted.substr(0, end));
    for (std::string call; names >> call;)
        calls.push_back(call);
    return calls;
}

void add_outcome(const Scenario &scenario, const Child &child, Tally &tally) {
    Outcome outcome = decode(finish_child(child));
    if (outcome.state == "not made") {
        ++tally.not_made;
    } else if (!outcome.problems.empty() || outcome.state == "crashed") {
        ++tally.bad;
        std::string problems;
        for (const std::string &p : outcome.problems)
            problems += "; " + p;
        ADD_FAILURE() << scenario.name << ": call " << child.nth << " (" << outcome.call << ") "
                      << child.fault->name << ": " << outcome.state << problems;
    } else {
        ++(outcome.state == "after" ? tally.after : tally.before);
    }
}

// Every fault of every call, a few runs at a time; the tallies by fault.
std::map<std::string, Tally> sweep(const Scenario &scenario, const Expected &run,
                                   const std::vector<std::string> &calls) {
    std::map<std::string, Tally> tally;
    std::vector<Child> running;
    auto finish_first = [&] {
        add_outcome(scenario, running.front(), tally[running.front().fault->name]);
        running.erase(running.begin());
    };
    for (std::size_t nth = 1; nth <= calls.size(); ++nth)
        for (const Fault &fault : kFaults) {
            if (fault.kind == FileFault::short_transfer && !transfers(calls[nth - 1]))
                continue;
            if (running.size() >= parallel_runs())
                finish_first();
            running.push_back(start_child(scenario, run, static_cast<int>(nth), &fault));
        }
    while (!running.empty())
        finish_first();
    return tally;
}

void print_table(const Scenario &scenario, std::size_t calls, std::map<std::string, Tally> &tally) {
    std::ostringstream table;
    table << "| operation | calls | fault | runs | as before, said | as after | bad |\n";
    for (const Fault &fault : kFaults) {
        const Tally &t = tally[fault.name];
        table << "| " << scenario.name << " | " << calls << " | " << fault.name << " | "
              << t.before + t.after + t.bad << " | " << t.before << " | " << t.after << " | " << t.bad
              << " |\n";
    }
    std::cout << table.str();
}

class FileFaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FileFaultSweep, EveryFaultOfEveryCallLeavesTheFileWhole) {
    const Scenario &scenario = GetParam();
    Expected run{scenario.start, without_run_times(start_records(scenario.start)), {}};
    std::vector<std::string> calls = count_calls(scenario, run);
    ASSERT_FALSE(calls.empty());
    if (scenario.start != Start::unparsable) {
        ASSERT_NE(run.after, run.before) << "the operation changes the file";
    }
    std::map<std::string, Tally> tally = sweep(scenario, run, calls);
    print_table(scenario, calls.size(), tally);
}

INSTANTIATE_TEST_SUITE_P(Operations, FileFaultSweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

} // namespace
} // namespace nasalert::test
