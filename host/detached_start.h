// Inside the host layer: starting a command that the caller never waits
// for, whatever the caller's size.
#pragma once

#include <spawn.h>

namespace nasalert::host {

// Starts `file` through a short-lived middle process that shares the
// caller's memory (nothing is copied, so the cost does not grow with the
// caller) and exits as soon as the command is spawned: the command is
// adopted by init and never becomes the caller's child. True when it was
// started.
bool start_detached(const char *file, char *const *argv, const posix_spawn_file_actions_t *actions,
                    const posix_spawnattr_t *attr);

} // namespace nasalert::host
