// An alert file that could not be parsed is not replaced unseen: the reader
// remembers which file it was, and the next write keeps that file aside.
#pragma once

#include "host/host.h"

struct stat;

namespace nasalert {

// Called by the reader with the status of the file it failed to parse.
void remember_unreadable(const struct stat &st);

// Called by the writer before it replaces the file at `fixed_path`: when
// that is still the file the reader failed to parse, it is copied whole to
// unreadable_name_of(path) and the debug channel says so. When the copy
// cannot be made whole (or the file cannot be looked at), the debug channel
// names both paths and the reason, and the failed step is returned: the
// writer must then leave the file as it is. Ok otherwise.
host::FileStatus keep_unreadable_aside(const char *fixed_path);

} // namespace nasalert
