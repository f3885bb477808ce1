// The library's lock: a plain mutex and, for each thread, how deep it is
// inside the library, so that a nested exported call does not wait for its
// own thread.
#include "host/library_lock.h"

#include <pthread.h>

namespace nasalert::host {

namespace {

// Constant-initialised and never destroyed: a thread may still call in
// while the process runs its exit handlers.
pthread_mutex_t library_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local int depth = 0;
thread_local bool taken_for_fork = false;

// The forking thread takes the lock, unless it is inside the library
// itself (a command started through a middle child), and both sides of the
// fork let go of it afterwards. The handlers run in the forking thread, and
// in the child in its only thread, a copy of that one.
void before_fork() {
    if (depth > 0)
        return;
    pthread_mutex_lock(&library_mutex);
    taken_for_fork = true;
}

void after_fork() {
    if (!taken_for_fork)
        return;
    taken_for_fork = false;
    pthread_mutex_unlock(&library_mutex);
}

// Once, before the lock is first taken. A library that is unloaded takes
// its handlers with it.
void register_fork_handlers() {
    static const bool registered = pthread_atfork(before_fork, after_fork, after_fork) == 0;
    (void)registered;
}

} // namespace

LibraryLock::LibraryLock() noexcept {
    if (depth == 0) {
        register_fork_handlers();
        pthread_mutex_lock(&library_mutex);
    }
    ++depth;
}

LibraryLock::~LibraryLock() {
    if (--depth == 0)
        pthread_mutex_unlock(&library_mutex);
}

} // namespace nasalert::host
