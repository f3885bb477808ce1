// The watch on the alert file's directory, and the stop signals beside it.
#include "fleet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace nasalert::cli {

namespace {

// Writers replace the file by rename; other writers may write it in place,
// remove it or change its mode.
constexpr uint32_t kEvents =
    IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

// One definition of the set serves both the blocking in the constructor and the unblocking in the
// destructor, which must match.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

AlertFileWatch::AlertFileWatch() {
    std::string path = alert_file_path();
    std::string::size_type slash = path.rfind('/');
    // For a file directly under the root the part before the slash is empty, so "/" is named
    // outright.
    std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    name_ = path.substr(slash + 1);
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is on the directory, not the file: a rename over the file brings a new inode, and
    // a watch on the old one would miss later changes.
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, directory.c_str(), kEvents) < 0) {
        // The reason is copied before close(), which may change errno.
        std::string reason = std::strerror(errno);
        if (inotify_ >= 0)
            ::close(inotify_);
        failure("cannot watch " + directory + ": " + reason);
    }
    // The signals must be blocked for signalfd to receive them; left unblocked, they would take
    // their default action and end the process.
    sigset_t set = stop_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals_ < 0) {
        ::close(inotify_);
        // A constructor that throws gets no destructor call, so the inotify descriptor is closed
        // by hand above.
        failure(std::string("cannot take the stop signals: ") + std::strerror(errno));
    }
}

AlertFileWatch::~AlertFileWatch() {
    ::close(inotify_);
    ::close(signals_);
    // A stop signal still pending is delivered as soon as the mask is lifted.
    sigset_t set = stop_signals();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool AlertFileWatch::take_stop() {
    // Taken, so that it is not delivered when the mask is lifted.
    struct signalfd_siginfo taken;
    return ::read(signals_, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken);
}

bool AlertFileWatch::take_events() {
    // Room for 16 events with the longest file name; the alignment lets the bytes be read as
    // inotify_event.
    alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
    bool relevant = false;
    while (true) {
        ssize_t length = ::read(inotify_, buffer, sizeof buffer);
        // The descriptor does not block, so reading goes on until the queue is empty. One burst of
        // changes thus gives one wake.
        if (length <= 0)
            return relevant;
        for (char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(at);
            // The kernel sends this when the watch itself has ended, after which no event would
            // ever come.
            if ((event->mask & IN_IGNORED) != 0)
                failure("the directory of " + alert_file_path() + " is gone");
            // An overflow means events were lost, perhaps ones about this file, so it counts as a
            // change. Events about the directory itself carry no name and have length 0.
            relevant =
                relevant || (event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && name_ == event->name);
            // The length includes the padding after the name, so this lands on the next event.
            at += sizeof(struct inotify_event) + event->len;
        }
    }
}

AlertFileWatch::Wake AlertFileWatch::wait(int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    struct pollfd fds[2] = {{signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    while (true) {
        // The time left is worked out anew on each round: with a timeout of 5000 and another
        // file's change after 3200 ms, the next poll waits about 1800. It never drops below 0,
        // since a negative value would make poll wait without limit.
        int left = timeout_ms < 0
                       ? -1
                       : static_cast<int>(std::max<long>(
                             0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                                    .count()));
        int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            failure(std::string("cannot wait for changes: ") + std::strerror(errno));
        if (ready == 0)
            return Wake::timeout;
        // Stop is looked at first, so it wins when both are ready.
        if ((fds[0].revents & POLLIN) != 0 && take_stop())
            return Wake::stop;
        if (take_events())
            return Wake::changed;
        // Only other files of the directory changed: wait on until the
        // same deadline.
    }
}

} // namespace nasalert::cli
