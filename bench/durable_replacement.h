// What a raise must do to its alert file at the least: replace it durably.
// The floor of a raise does it once beside its commands.
#pragma once

#include <functional>
#include <string>

namespace nasalert::bench {

// One durable replacement of a file of the same size as `fixed` (a file of
// the bench root, read now) on its file system: a temporary file beside it
// written, flushed with fsync and renamed over a file of the floor's own.
std::function<void()> durable_replacement_like(const std::string &fixed);

} // namespace nasalert::bench
