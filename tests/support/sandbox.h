// A private host root for one test: the appliance's directories, the
// stand-in host commands, a configuration store, a command log and an
// event log, all below one temporary directory that is removed afterwards.
// A sandbox starts from the library's state as it was loaded and puts it,
// and the environment variables it or its test set, back when it goes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace nasalert::test {

// One recorded run of a stand-in host command.
struct Command {
    long parent = 0;               // the process that started it
    std::vector<std::string> argv; // argv[0] as the library passed it
    std::string name() const;      // argv[0] without its directory
    std::vector<std::string> args() const { return {argv.begin() + 1, argv.end()}; }
};

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    // The sandbox path of a fixed host path such as "/var/log/alert.xml".
    std::string path(std::string_view fixed) const;

    void write(std::string_view fixed, std::string_view content) const;
    std::string read(std::string_view fixed) const;
    bool exists(std::string_view fixed) const;
    void remove(std::string_view fixed) const;

    // The configuration store: language 0, both thresholds 2 to begin with.
    void set_config(std::string_view key, int value);

    // Commands run so far, in the order they started.
    std::vector<Command> commands() const;
    std::vector<Command> commands_named(std::string_view name) const;
    // The arguments of every run of `name`, in the order they started.
    std::vector<std::vector<std::string>> runs_of(std::string_view name) const;
    // Waits (up to half a minute) until `count` runs of `name` are logged;
    // background commands are logged a moment after they are started.
    std::vector<Command> wait_for(std::string_view name, std::size_t count) const;
    // Waits until every command started under this sandbox so far has
    // ended, and so has logged its run: what is not logged then was never
    // run. A test fails when they have not ended within half a minute.
    void wait_until_commands_end() const;
    void clear_commands() const;

    // The last identifier the registration stand-in issued, and the ones
    // acknowledged (the acknowledge commands logged so far).
    int last_issued_id() const;
    std::vector<int> acknowledged_ids() const;

    // What reached the console, and the event log's JSON lines.
    std::string console() const;
    std::vector<std::string> events() const;

    // Catalogs: the ones the project ships, or a text of a test's own.
    void install_shipped_catalogs() const;
    void write_catalog(std::string_view locale, std::string_view alert_text,
                       std::string_view system_text = {}) const;

    // Settings of the stand-in commands (see platform/commands/standin.c).
    static void set_standin(const char *variable, const std::string &value);

  private:
    void write_config() const;
    void save_environment();
    void restore_environment() const;
    std::size_t markers_logged() const;

    std::string root_;
    std::vector<std::pair<std::string, int>> config_;
    // The variables a sandbox or its test sets, as they were before it.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

using Args = std::vector<std::string>;

// Another process that takes the alert lock of `sandbox`, holds it for
// `hold_ms`, runs `before_release` and releases it. Returns once the lock is
// taken; the caller waits for the returned process.
pid_t hold_alert_lock_in_child(const Sandbox &sandbox, const std::function<void()> &before_release,
                               int hold_ms = 300);

// Polls `condition` every `step` until it holds or `patience` runs out: for
// state that another program changes and that gives no event to wait on.
template <typename F>
bool eventually(F &&condition, std::chrono::milliseconds patience = std::chrono::seconds(20),
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The whole of the file at `path` (a path of this machine, not of a
// sandbox); empty when it cannot be read.
std::string file_text(const std::string &path);

// Standard output written while `body` runs.
template <typename F> std::string stdout_of(F &&body);

std::string capture_begin_end(void (*body)(void *), void *arg);

template <typename F> std::string stdout_of(F &&body) {
    return capture_begin_end([](void *f) { (*static_cast<F *>(f))(); }, &body);
}

} // namespace nasalert::test
