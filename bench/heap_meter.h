// The heap in use by the whole process, and its peak since the last reset:
// this program replaces malloc and its family with thin wrappers around the
// C library's own, so the library and libxml2 are measured too.
#pragma once

#include <cstddef>

namespace nasalert::bench {

std::size_t heap_in_use();
// Starts a new peak at the current use.
void reset_heap_peak();
std::size_t heap_peak();

} // namespace nasalert::bench
