// A long run of two processes, each raising alerts of every band,
// presenting them and removing them in a mix: the resident memory of each
// stays flat after its first thousand operations, its descriptors and
// children come back to where they started, no zombie is left, and the
// alert file holds exactly what the operations leave.
//
// NASALERT_SOAK_OPS sets the operations per process (CTest's long run:
// 10000); NASALERT_SOAK_TABLE names a file that gets the samples as a
// table.
#include "tests/reliability/census.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace nasalert::test {
namespace {

constexpr int kSampleEvery = 1000;
constexpr int kSlots = 8; // parameter strings per code and process

// What one process looks like from /proc at a moment.
struct Sample {
    int op = 0;
    long rss_kib = 0;
    int fds = 0, children = 0, zombies = 0;
};

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int open_fds() {
    DIR *dir = ::opendir("/proc/self/fd");
    int n = 0;
    while (const dirent *entry = ::readdir(dir))
        n += entry->d_name[0] != '.';
    ::closedir(dir);
    return n - 1; // the directory's own descriptor
}

Sample sample(int op) {
    Sample s{op, resident_kib(), open_fds()};
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    for (pid_t pid; in >> pid;) {
        ++s.children;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        s.zombies += text.find(") Z") != std::string::npos;
    }
    return s;
}

// A code of each band that keeps a record per parameter string.
std::vector<int> codes_of_every_band() {
    std::vector<int> out;
    for (int band = 0; band < 3; ++band)
        for (const AlertDefinition &d : alert_table)
            if (d.code / 1000 == band && d.paramCount == 1 && d.code != 209 && d.code != 210) {
                out.push_back(d.code);
                break;
            }
    return out;
}

using Key = std::pair<int, std::string>; // code, parameter
using Model = std::map<Key, unsigned>;   // what the alert file should hold: counts

std::string parameter_of(int worker, int slot) {
    return "w" + std::to_string(worker) + "s" + std::to_string(slot);
}

bool remove_by_id(const Key &key) {
    for (const Stored &r : records_in_alert_file())
        if (r.code == key.first && r.parameter == key.second)
            return removeQORAlert(0, r.id) == 0;
    return false;
}

// One operation: 6 in 10 raise, 2 present, 2 remove (by identifier or by
// code and parameter) an alert this process raised.
void operate(int worker, std::minstd_rand &rng, const std::vector<int> &codes, Model &model) {
    unsigned pick = rng() % 10;
    if (pick < 6 || model.empty()) {
        Key key{codes[rng() % codes.size()], parameter_of(worker, int(rng() % kSlots))};
        fireAlert(worker, key.first, key.second.c_str());
        ++model[key];
    } else if (pick < 8) {
        freeAlertInfoList(getAlertInfo());
    } else {
        auto it = std::next(model.begin(), long(rng() % model.size()));
        if (pick == 8) {
            if (!remove_by_id(it->first))
                std::abort();
        } else {
            removeAlertsByAlertCode(0, it->first.first, 1, it->first.second.c_str());
        }
        model.erase(it);
    }
}

// A worker's run: its samples, then its model, as lines of a file.
void soak(int worker, int ops, const std::string &out_path) {
    std::minstd_rand rng(worker * 7919);
    const std::vector<int> codes = codes_of_every_band();
    Model model;
    std::vector<Sample> samples{sample(0)};
    for (int op = 1; op <= ops; ++op) {
        operate(worker, rng, codes, model);
        if (op % kSampleEvery == 0 || op == ops)
            samples.push_back(sample(op));
    }
    std::ofstream out(out_path);
    for (const Sample &s : samples)
        out << "sample " << s.op << ' ' << s.rss_kib << ' ' << s.fds << ' ' << s.children << ' ' << s.zombies
            << '\n';
    for (const auto &[key, count] : model)
        out << "alert " << key.first << ' ' << key.second << ' ' << count << '\n';
}

struct Outcome {
    std::vector<Sample> samples;
    Model model;
};

Outcome outcome_of(const std::string &path) {
    Outcome o;
    std::ifstream in(path);
    for (std::string kind; in >> kind;) {
        if (kind == "sample") {
            Sample s;
            in >> s.op >> s.rss_kib >> s.fds >> s.children >> s.zombies;
            o.samples.push_back(s);
        } else {
            Key key;
            unsigned count = 0;
            in >> key.first >> key.second >> count;
            o.model[key] = count;
        }
    }
    return o;
}

void write_table(const std::vector<Outcome> &outcomes) {
    const char *path = std::getenv("NASALERT_SOAK_TABLE");
    if (path == nullptr)
        return;
    std::ofstream out(path);
    out << "| operations | RSS KiB (1, 2) | fds (1, 2) | children (1, 2) | zombies (1, 2) "
           "|\n|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < outcomes[0].samples.size(); ++i) {
        const Sample &a = outcomes[0].samples[i], &b = outcomes[1].samples[i];
        out << "| " << a.op << " | " << a.rss_kib << ", " << b.rss_kib << " | " << a.fds << ", " << b.fds
            << " | " << a.children << ", " << b.children << " | " << a.zombies << ", " << b.zombies << " |\n";
    }
}

// The sample of the highest resident memory among samples[from, to).
const Sample &highest(const std::vector<Sample> &samples, std::size_t from, std::size_t to) {
    auto by_rss = [](const Sample &a, const Sample &b) { return a.rss_kib < b.rss_kib; };
    return *std::max_element(samples.begin() + long(from), samples.begin() + long(to), by_rss);
}

// Resident memory is compared peak with peak, the highest sample of the
// later half of the run with the highest of the earlier half (from the
// first thousand operations on): one sample moves by a few pages either
// way with the size of the alert file the operations left, and the heap
// the last parse needed, while a leak raises every later peak.
void check_samples(int worker, const std::vector<Sample> &samples) {
    ASSERT_GE(samples.size(), 3u) << "worker " << worker;
    const Sample &start = samples.front(), &end = samples.back();
    for (const Sample &s : samples)
        EXPECT_EQ(s.zombies, 0) << "worker " << worker << " after " << s.op;
    const std::size_t middle = 1 + (samples.size() - 1) / 2;
    const Sample &earlier = highest(samples, 1, middle), &later = highest(samples, middle, samples.size());
    EXPECT_LT(double(later.rss_kib - earlier.rss_kib), 0.01 * double(earlier.rss_kib))
        << "worker " << worker << ": resident at most " << earlier.rss_kib << " KiB up to "
        << samples[middle - 1].op << " operations, " << later.rss_kib << " KiB after " << later.op;
    EXPECT_EQ(end.fds, start.fds) << "worker " << worker;
    EXPECT_EQ(end.children, start.children) << "worker " << worker;
}

TEST(Soak, TwoProcessesRaisePresentAndRemoveWithoutGrowingOrLosingAnything) {
    Sandbox sandbox;
    sandbox.install_shipped_catalogs();
    const int ops = scale("NASALERT_SOAK_OPS", 2000);
    std::vector<pid_t> workers;
    for (int w = 1; w <= 2; ++w)
        workers.push_back(in_child([&, w] { soak(w, ops, sandbox.path("/soak-" + std::to_string(w))); }));
    for (pid_t pid : workers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<Outcome> outcomes;
    Model expected;
    for (int w = 1; w <= 2; ++w) {
        outcomes.push_back(outcome_of(sandbox.path("/soak-" + std::to_string(w))));
        check_samples(w, outcomes.back().samples);
        expected.insert(outcomes.back().model.begin(), outcomes.back().model.end());
    }
    Model found;
    bool parsed = false;
    for (const Stored &r : records_in_alert_file(&parsed))
        found[{r.code, r.parameter}] += r.counts;
    EXPECT_TRUE(parsed);
    EXPECT_EQ(found, expected);
    write_table(outcomes);
    sandbox.wait_until_commands_end();
}

} // namespace
} // namespace nasalert::test
