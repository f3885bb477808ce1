// A private host root for the benchmarks: the appliance's directories, the
// compiled stand-in commands, a configuration store (language 0, both
// thresholds 2), the shipped catalogs and a command log. The process is
// made the subreaper of its descendants.
#pragma once

#include <string>
#include <vector>

namespace nasalert::bench {

struct LoggedCommand {
    std::vector<std::string> argv; // as the library passed it
};

class BenchRoot {
  public:
    BenchRoot();
    ~BenchRoot();
    const std::string &root() const { return root_; }
    std::string path(const std::string &fixed) const { return root_ + fixed; }
    void write(const std::string &fixed, const std::string &content) const;
    // The commands logged since the last clear.
    std::vector<LoggedCommand> commands() const;
    void clear_commands() const;
    // Rewrites the configuration store with the repeat interval at
    // `seconds` (the root starts without it).
    void set_repeat_interval(int seconds) const;
    // An alert file of `count` records of codes that take parameters, with
    // identifiers 1 to `count` and parameters of their own.
    static std::string alert_file(int count);

  private:
    std::string root_;
};

// The one root of the benchmark process.
BenchRoot &bench_root();

} // namespace nasalert::bench
