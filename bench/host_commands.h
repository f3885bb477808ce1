// The host commands an operation of the library must start, and the least
// way to start them that the interface allows: plain posix_spawn, no
// shell, no middle process; a command that is waited for gets a parent of
// its own that never calls execve, so that the caller's wait() never sees
// it.
#pragma once

#include <string>
#include <vector>

namespace nasalert::bench {

enum class Start {
    waited,      // started and waited for
    read_to_end, // its output read to the end, then waited for
    background,  // started and left running
};

struct HostCommand {
    Start start;
    std::string file;              // the program file in the bench root
    std::vector<std::string> argv; // as the library passed it
};

// A program that an operation must start `count` times, named as the
// library names it (a fixed path or a bare name), and how it is started.
struct Required {
    const char *program;
    Start start;
    int count;
};

// The commands logged since the last clear, matched to `required` and in
// its order (the log order among commands of one program). Aborts with a
// message when the log holds any other command or another count, so that
// a change of the library cannot leave a floor measuring something else.
std::vector<HostCommand> logged_as(const std::vector<Required> &required);

// Who is the parent of a command that is waited for. The interface says
// the caller's SIGCHLD handling and its wait() never see such a command:
// the least that keeps that is a parent that never calls execve (unseen,
// see spawn_unseen). `caller` starts it as this process's own child, which
// the interface does not allow, for comparison only.
enum class Parent { unseen, caller };

// Starts every command as `Start` says and returns once the waited ones
// have ended; the background ones may still run.
void start_all(const std::vector<HostCommand> &commands, Parent parent = Parent::unseen);

// Waits for and reaps every host command left running in the background,
// and any child that has ended: this process is the subreaper of its
// descendants, so background commands whose middle process has exited are
// reaped here too.
void reap_descendants();

} // namespace nasalert::bench
