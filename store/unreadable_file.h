// An alert file that could not be parsed is not replaced unseen: the reader
// remembers that it found one, and the next write keeps that file aside.
#pragma once

#include "host/host.h"

namespace nasalert {

// Called by the reader with the file it failed to parse at `fixed_path`,
// still open. That the file is kept follows from the failed parse alone:
// when even its status cannot be had, the next write to that path keeps
// whatever file then stands there.
void remember_unparsable(const char *fixed_path, int fd);

// Called by the writer before it replaces the file at `fixed_path`: when
// that is still the file the reader failed to parse, it is copied whole,
// with its mode, under the first free name of unreadable_name_of(path, n),
// and the debug channel says so; no earlier copy is ever replaced. When the
// copy cannot be made whole (or the file cannot be looked at), the debug
// channel names both paths and the reason, and the failed step is returned:
// the writer must then leave the file as it is. Ok otherwise.
host::FileStatus keep_unreadable_aside(const char *fixed_path);

} // namespace nasalert
