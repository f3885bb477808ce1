// Inside the host layer: keeping a waited-for command on its helper's
// processor through its execve.
#pragma once

#include "host/launch.h"

#include <sched.h>
#include <sys/types.h>

namespace nasalert::host {

// The kernel moves a program that calls execve to the idlest processor it
// may use, and on a machine whose idle processors sleep, waking one and
// filling its caches costs more than a short command does: a waited-for
// command would start on a cold processor and wake its helper from there,
// one command after another. A hold keeps the helper, and each command it
// starts while holding, on the processor the helper runs on, so that the
// command's execve stays there. Once the command has called execve it gets
// back the processors that the helper started with (those of the calling
// thread, which every command is to have).
//
// The helper is woken as the command's execve ends. While it holds, it
// takes the shortest time slice the kernel grants, so that it nearly always
// runs before the new program does (each command gets the helper's own
// scheduling attributes back before its execve). Where it runs later, it
// gives the processors back to whatever the command made meanwhile too:
// its threads, and their children to a few generations, all of which can
// only run on this processor, where the helper then runs. A task whose
// processors are no longer this one processor chose its own and is left as
// it is (one that chose this very processor alone cannot be told from a
// held one).
//
// The hold is the helper's own: the calling thread's processors and
// scheduling are never changed. Where the affinity cannot be read or set,
// or the helper may use one processor only, nothing is held.
//
// Made only by a helper process: every call goes to the kernel through
// syscall(), and nothing is allocated.
class ProcessorHold {
  public:
    ProcessorHold() = default;
    ProcessorHold(const ProcessorHold &) = delete;
    ProcessorHold &operator=(const ProcessorHold &) = delete;
    // Holds this task on the processor it runs on, with the shortest slice.
    void hold();
    // Gives `command`, which has called execve, and what it has made since,
    // the processors back. 0, or the errno of a task that could not be given
    // them (which then runs on this processor only).
    int give_back(pid_t command) const;
    // This task back on its processors, with its own scheduling attributes:
    // before it starts commands that it does not wait for.
    void release();
    // The scheduling attributes a command started while holding is to get
    // (the helper's own from before the hold); null where they were kept.
    const SchedulingAttributes *commands_scheduling() const { return quickened_ ? &own_ : nullptr; }

  private:
    void quicken();
    bool restore_if_held(pid_t task, int &error) const;
    void give_back_to_process(pid_t pid, int generation, int &error) const;
    void give_back_to_children(pid_t pid, pid_t tid, int generation, int &error) const;
    cpu_set_t processors_;
    int cpu_ = -1;
    SchedulingAttributes own_ = {};
    bool quickened_ = false;
};

} // namespace nasalert::host
