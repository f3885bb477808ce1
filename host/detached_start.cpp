// Background commands, started through helper processes (command_wait.h)
// that wait for nothing: one for each batch of commands.
#include "host/detached_start.h"

#include "host/command_wait.h"

#include <algorithm>

namespace nasalert::host {

std::vector<int> start_detached_all(const std::vector<DetachedCommand> &commands, char *const *envp,
                                    int stdin_fd) {
    std::vector<int> results(commands.size(), 0);
    HelperStack stack;
    for (std::size_t first = 0; first < commands.size(); first += kDetachedBatch) {
        BackgroundCommands batch;
        batch.commands = commands.data() + first;
        batch.count = std::min(kDetachedBatch, commands.size() - first);
        batch.envp = envp;
        batch.stdin_fd = stdin_fd;
        batch.errors = results.data() + first;
        run_in_helper(nullptr, 0, batch, stack);
    }
    return results;
}

} // namespace nasalert::host
