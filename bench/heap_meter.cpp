/*
 * Keeps a running total of heap bytes: the wrapped allocation calls add a block's usable size once
 * it is handed out and subtract it on release, while a second counter holds the highest total
 * seen. To measure some work, a caller notes the use, resets the peak, runs the work and subtracts
 * the noted use from the new peak.
 */
#include "bench/heap_meter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <malloc.h>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<std::size_t> in_use{0}, peak{0};

void taken(void *p) {
    if (p == nullptr)
        return;
    std::size_t now = in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t high = peak.load();
    // A failed exchange reloads high, so the loop also ends once another thread has stored a peak
    // at least as large.
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
}

void given_back(void *p) {
    if (p != nullptr)
        in_use.fetch_sub(malloc_usable_size(p));
}

} // namespace

extern "C" {
void *malloc(std::size_t n) {
    void *p = __libc_malloc(n);
    taken(p);
    return p;
}
void *calloc(std::size_t n, std::size_t size) {
    void *p = __libc_calloc(n, size);
    taken(p);
    return p;
}
void *realloc(void *old, std::size_t n) {
    // The size has to be read before the call, since old may no longer exist after it.
    given_back(old);
    void *p = __libc_realloc(old, n);
    if (p == nullptr && n != 0 && old != nullptr)
        taken(old); // the old block stays
    taken(p);
    return p;
}
void free(void *p) {
    given_back(p);
    __libc_free(p);
}
void *memalign(std::size_t align, std::size_t n) {
    void *p = __libc_memalign(align, n);
    taken(p);
    return p;
}
void *aligned_alloc(std::size_t align, std::size_t n) {
    return memalign(align, n);
}
int posix_memalign(void **out, std::size_t align, std::size_t n) {
    void *p = memalign(align, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace nasalert::bench {

std::size_t heap_in_use() {
    return in_use.load();
}
void reset_heap_peak() {
    peak.store(in_use.load());
}
std::size_t heap_peak() {
    return peak.load();
}

} // namespace nasalert::bench
