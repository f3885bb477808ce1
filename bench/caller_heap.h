// Memory that the calling process holds while it calls the library, as a
// long-running daemon would: heap that has been written, so that every
// page of it is mapped in the caller's page table.
#pragma once

#include <cstddef>

namespace nasalert::bench {

class CallerHeap {
  public:
    // `mib` MiB from malloc, written page by page, in small pages (huge
    // pages would shrink the page table a fork copies). Held until
    // destroyed; 0 holds nothing.
    explicit CallerHeap(std::size_t mib);
    ~CallerHeap();
    CallerHeap(const CallerHeap &) = delete;
    CallerHeap &operator=(const CallerHeap &) = delete;

  private:
    char *bytes_ = nullptr;
};

// The resident memory of this process in MiB, from /proc/self/statm.
double resident_mib();

} // namespace nasalert::bench
