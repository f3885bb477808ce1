// Raisers that meet at the alert lock, and a fork that meets a raiser at the
// library's own lock:
//   - 8 processes raise 25 distinct alerts each, all at once, against the
//     same 200 raises made by one process: the time of each, the slowest
//     single raise of the crowd against the median raise of the one
//     process, and how many of the 200 alerts were stored;
//   - one raise while another process raises 300 times back to back,
//     against the median raise of that process;
//   - a fork() in one thread while another raises back to back, against
//     the median raise of that thread;
//   - 8 processes of root's raise 100 distinct alerts each while another
//     user (uid 65534) plants directories and files at the names of the
//     lock file and its queue whenever they are free: how many of the 800
//     were stored, and how many pairs of registrations of different raisers
//     overlapped in time (each runs while its raiser holds the lock).
// Every raise is the full path (both thresholds at 2: every channel).
#include "bench/bench_root.h"
#include "bench/host_commands.h"
#include "bench/side_by_side.h"
#include "nasalert.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nasalert::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Raise times that child processes write and this process reads: a shared
// anonymous mapping made before the fork.
class SharedTimes {
  public:
    explicit SharedTimes(std::size_t count) : count_(count) {
        void *p = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            std::abort();
        ms_ = static_cast<double *>(p);
    }
    ~SharedTimes() { ::munmap(ms_, bytes()); }
    SharedTimes(const SharedTimes &) = delete;
    SharedTimes &operator=(const SharedTimes &) = delete;
    double &operator[](std::size_t i) { return ms_[i]; }
    std::vector<double> all() const { return {ms_, ms_ + count_}; }

  private:
    std::size_t bytes() const { return count_ * sizeof(double); }
    std::size_t count_;
    double *ms_;
};

void raise_distinct(int process, int index) {
    fireAlert(0, 3, ("p" + std::to_string(process) + "-" + std::to_string(index)).c_str());
}

pid_t in_process(const std::function<void()> &body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (pid < 0)
        std::abort();
    return pid;
}

void wait_all(const std::vector<pid_t> &pids) {
    for (pid_t pid : pids)
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// `processes` processes make `each` raises at once, each timed; returns the
// wall time from their start to the end of the last.
double raise_at_once(int processes, int each, SharedTimes &times) {
    int go[2];
    if (::pipe(go) != 0)
        std::abort();
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p)
        pids.push_back(in_process([&, p] {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1); // all start at once: at the end of file
            for (int i = 0; i < each; ++i) {
                Clock::time_point start = Clock::now();
                raise_distinct(p, i);
                times[static_cast<std::size_t>(p * each + i)] = ms_since(start);
            }
        }));
    ::close(go[0]);
    Clock::time_point start = Clock::now();
    ::close(go[1]);
    wait_all(pids);
    return ms_since(start);
}

std::size_t records_stored() {
    AlertXMLList *list = initAlertXMLList();
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(null, STDOUT_FILENO); // the reader's messages
    readAlertXml("/var/log/alert.xml", list);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
    std::size_t n = static_cast<std::size_t>(list->count);
    freeAlertXMLList(list);
    return n;
}

void fresh_alert_file() {
    reap_descendants();
    bench_root().write("/var/log/alert.xml", BenchRoot::alert_file(0));
    bench_root().clear_commands();
}

void BM_RaisersAtOnce(benchmark::State &state) {
    constexpr int kProcesses = 8, kEach = 25, kAll = kProcesses * kEach;
    SharedTimes crowd(kAll), alone(kAll);
    for (auto _ : state) {
        fresh_alert_file();
        double at_once_ms = raise_at_once(kProcesses, kEach, crowd);
        std::size_t stored = records_stored();
        fresh_alert_file();
        double one_process_ms = raise_at_once(1, kAll, alone);
        reap_descendants();
        std::vector<double> crowd_ms = crowd.all();
        double median_raise = median(alone.all());
        double slowest = *std::max_element(crowd_ms.begin(), crowd_ms.end());
        state.SetIterationTime(at_once_ms / 1e3);
        state.counters["at_once_ms"] = at_once_ms;
        state.counters["one_process_ms"] = one_process_ms;
        state.counters["time_ratio"] = at_once_ms / one_process_ms;
        state.counters["slowest_ms"] = slowest;
        state.counters["median_raise_ms"] = median_raise;
        state.counters["slowest_per_median"] = slowest / median_raise;
        state.counters["stored"] = static_cast<double>(stored);
        state.counters["raised"] = kAll;
    }
}

BENCHMARK(BM_RaisersAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A repeat that merges into one stored alert, so that the storm's file
// stays small and each of its raises costs the same.
void raise_the_storm_alert() {
    fireAlert(0, 3, "storm");
}

void BM_RaiseAmidAStorm(benchmark::State &state) {
    constexpr int kStorm = 300, kProbes = 5;
    SharedTimes storm(kStorm);
    std::vector<double> probes;
    for (auto _ : state) {
        fresh_alert_file();
        SharedTimes done(1);
        done[0] = 0;
        pid_t pid = in_process([&] {
            for (int i = 0; i < kStorm; ++i) {
                Clock::time_point start = Clock::now();
                raise_the_storm_alert();
                storm[static_cast<std::size_t>(i)] = ms_since(start);
                done[0] = i + 1;
            }
        });
        // Probes spread over the storm's middle, each once the storm has
        // made another stretch of its raises.
        probes.clear();
        for (int probe = 0; probe < kProbes; ++probe) {
            double after = (probe + 1) * kStorm / (kProbes + 2);
            while (*reinterpret_cast<volatile double *>(&done[0]) < after)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Clock::time_point start = Clock::now();
            raise_distinct(99, probe);
            probes.push_back(ms_since(start));
        }
        wait_all({pid});
        reap_descendants();
        double median_raise = median(storm.all());
        double slowest = *std::max_element(probes.begin(), probes.end());
        state.SetIterationTime(slowest / 1e3);
        state.counters["probe_median_ms"] = median(probes);
        state.counters["probe_slowest_ms"] = slowest;
        state.counters["median_raise_ms"] = median_raise;
        state.counters["slowest_per_median"] = slowest / median_raise;
    }
}

BENCHMARK(BM_RaiseAmidAStorm)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ForkBesideARaiser(benchmark::State &state) {
    constexpr int kProbes = 10;
    for (auto _ : state) {
        fresh_alert_file();
        std::atomic<bool> stop{false};
        std::atomic<int> raised{0};
        std::vector<double> raises, forks;
        std::thread raiser([&] {
            while (!stop) {
                Clock::time_point start = Clock::now();
                raise_the_storm_alert();
                raises.push_back(ms_since(start));
                ++raised;
            }
        });
        for (int probe = 0; probe < kProbes; ++probe) {
            int after = raised.load() + 3;
            while (raised.load() < after)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Somewhere inside a raise, not at its start.
            std::this_thread::sleep_for(std::chrono::milliseconds(probe % 3));
            Clock::time_point start = Clock::now();
            pid_t pid = ::fork();
            if (pid == 0)
                ::_exit(0);
            forks.push_back(ms_since(start));
            wait_all({pid});
        }
        stop = true;
        raiser.join();
        reap_descendants();
        double median_raise = median(raises);
        double slowest = *std::max_element(forks.begin(), forks.end());
        state.SetIterationTime(slowest / 1e3);
        state.counters["fork_median_ms"] = median(forks);
        state.counters["fork_slowest_ms"] = slowest;
        state.counters["median_raise_ms"] = median_raise;
        state.counters["slowest_per_median"] = slowest / median_raise;
    }
}

BENCHMARK(BM_ForkBesideARaiser)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr uid_t kPlanter = 65534;

// Another user, planting at both names whenever one is free: a directory,
// then a file, over and over, until told to stop.
pid_t start_planter(std::atomic<int> *stop) {
    const std::string names[] = {bench_root().path("/var/lock/alert.lock"),
                                 bench_root().path("/var/lock/alert.lock.queue")};
    return in_process([&, stop] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kPlanter, kPlanter, kPlanter) != 0 ||
            ::setresuid(kPlanter, kPlanter, kPlanter) != 0)
            return;
        for (int round = 0; stop->load() == 0; ++round)
            for (const std::string &name : names) {
                if (round % 2 == 0)
                    ::mkdir(name.c_str(), 0777);
                else
                    ::close(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
            }
    });
}

// A lock directory as the appliance has it, empty, that the planter can
// reach.
void fresh_lock_directory() {
    const std::string root = bench_root().root();
    for (const char *dir : {"", "/var"})
        ::chmod((root + dir).c_str(), 0755);
    std::string lock_dir = bench_root().path("/var/lock");
    (void)!std::system(("rm -rf '" + lock_dir + "'").c_str());
    ::mkdir(lock_dir.c_str(), 01777);
    ::chmod(lock_dir.c_str(), 01777);
}

struct Interval {
    long raiser;
    long long start, end;
};

// The registrations of the run: the stand-in logs each, with the raiser
// that waited for it.
std::vector<Interval> registrations(const std::string &times) {
    std::vector<Interval> out;
    std::ifstream in(times);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string role;
        Interval i{};
        if (fields >> role >> i.raiser >> i.start >> i.end && role == "veltAlert.sh")
            out.push_back(i);
    }
    return out;
}

int overlaps(std::vector<Interval> intervals) {
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval &a, const Interval &b) { return a.start < b.start; });
    int count = 0;
    for (std::size_t i = 0; i < intervals.size(); ++i)
        for (std::size_t j = i + 1; j < intervals.size() && intervals[j].start < intervals[i].end; ++j)
            count += intervals[j].raiser != intervals[i].raiser ? 1 : 0;
    return count;
}

void BM_RaisersAmidAPlanter(benchmark::State &state) {
    constexpr int kProcesses = 8, kEach = 100, kAll = kProcesses * kEach;
    if (::geteuid() != 0) {
        state.SkipWithError("planting as another user needs root");
        return;
    }
    SharedTimes times(kAll);
    const std::string log = bench_root().path("/registrations.log");
    for (auto _ : state) {
        fresh_alert_file();
        fresh_lock_directory();
        ::unlink(log.c_str());
        ::setenv("NASALERT_STANDIN_TIMES", log.c_str(), 1);
        void *shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        auto *stop = new (shared) std::atomic<int>(0);
        pid_t planter = start_planter(stop);
        struct stat st = {};
        while (::lstat(bench_root().path("/var/lock/alert.lock").c_str(), &st) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        double ms = raise_at_once(kProcesses, kEach, times);
        stop->store(1);
        wait_all({planter});
        ::munmap(shared, sizeof(std::atomic<int>));
        ::unsetenv("NASALERT_STANDIN_TIMES");
        reap_descendants();
        std::vector<Interval> made = registrations(log);
        state.SetIterationTime(ms / 1e3);
        state.counters["stored"] = static_cast<double>(records_stored());
        state.counters["raised"] = kAll;
        state.counters["registrations"] = static_cast<double>(made.size());
        state.counters["overlaps"] = overlaps(made);
        state.counters["planted_first"] = st.st_uid == kPlanter ? 1 : 0;
    }
}

BENCHMARK(BM_RaisersAmidAPlanter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nasalert::bench
