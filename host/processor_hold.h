// Inside the host layer: keeping a waited-for command on its helper's
// processor through its execve.
#pragma once

#include <sched.h>
#include <sys/types.h>

namespace nasalert::host {

// The kernel moves a program that calls execve to the idlest processor it
// may use, and on a machine whose idle processors sleep, waking one and
// filling its caches costs more than a short command does: a waited-for
// command would start on a cold processor and wake its helper from there,
// one command after another. A hold keeps the helper, and each command it
// starts while holding, on the processor the helper runs on, so that the
// command's execve stays there; once the command has called execve it gets
// the processors back that the helper started with (those of the calling
// thread, which every command is to have), and so does each child that the
// command made before that, since it can only have run on this processor.
// A task whose processors are no longer this one processor chose its own
// and is left as it is (one that chose this very processor alone cannot be
// told from a held one). The children of those children, and threads,
// made before the helper got back to its processor are not looked for:
// the helper is woken as the command's execve ends and nearly always runs
// before the new program does. The hold is the helper's own: the calling thread's
// processors are never changed. Where the affinity cannot be read or set,
// or the helper may use one processor only, nothing is held.
//
// Made only by a helper process: every call goes to the kernel through
// syscall(), and nothing is allocated.
class ProcessorHold {
  public:
    ProcessorHold() = default;
    ProcessorHold(const ProcessorHold &) = delete;
    ProcessorHold &operator=(const ProcessorHold &) = delete;
    // Holds this task on the processor it runs on.
    void hold();
    // Gives `command`, which has called execve, and the children it made
    // since, the processors back. 0, or the errno of a task that could not
    // be given them (which then runs on this processor only).
    int give_back(pid_t command) const;
    // This task back on its processors: before it starts commands that it
    // does not wait for.
    void release();

  private:
    bool restore_if_held(pid_t task, int &error) const;
    cpu_set_t processors_;
    int cpu_ = -1;
};

} // namespace nasalert::host
