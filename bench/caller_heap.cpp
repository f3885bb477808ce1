/*
 * Holds a written malloc block for as long as the object lives, and reads the process's resident
 * size from the kernel.
 */
#include "bench/caller_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace nasalert::bench {

CallerHeap::CallerHeap(std::size_t mib) {
    if (mib == 0)
        return;
    const std::size_t size = mib << 20;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    bytes_ = static_cast<char *>(std::malloc(size));
    if (bytes_ == nullptr)
        std::abort();
    // The whole pages inside the block: malloc's own header page is small
    // pages already, or shared with other blocks.
    auto first = (reinterpret_cast<std::uintptr_t>(bytes_) + page - 1) / page * page;
    // Rounded down, as the start is rounded up: with 4096-byte pages, a block at 0x1010 is advised
    // from 0x2000.
    auto end = (reinterpret_cast<std::uintptr_t>(bytes_) + size) / page * page;
    ::madvise(reinterpret_cast<void *>(first), end - first, MADV_NOHUGEPAGE);
    // Volatile keeps the compiler from dropping writes that nothing reads.
    volatile char *p = bytes_;
    for (std::size_t i = 0; i < size; i += page)
        p[i] = static_cast<char>(i / page);
}

CallerHeap::~CallerHeap() {
    std::free(bytes_);
}

double resident_mib() {
    long pages_total = 0, pages_resident = 0;
    FILE *in = std::fopen("/proc/self/statm", "r");
    if (in == nullptr)
        return -1;
    int got = std::fscanf(in, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(in);
    // statm counts pages: 25600 resident pages of 4096 bytes give 100. Failure gives -1.
    return got == 2 ? static_cast<double>(pages_resident) * ::sysconf(_SC_PAGESIZE) / (1 << 20) : -1;
}

} // namespace nasalert::bench
