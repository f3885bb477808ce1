// The library's lock: a flag for "a thread is inside" guarded by a mutex,
// with a count of forks waiting for their turn, and, for each thread, how
// deep it is inside the library, so that a nested exported call does not
// wait for its own thread.
#include "host/library_lock.h"

#include <pthread.h>

namespace nasalert::host {

namespace {

// Constant-initialised and never destroyed: a thread may still call in
// while the process runs its exit handlers.
pthread_mutex_t state_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t turn = PTHREAD_COND_INITIALIZER;
bool inside = false;   // a thread is inside the library
int forks_waiting = 0; // threads in fork() waiting for that one to leave
thread_local int depth = 0;
thread_local int caller_cancel_state = PTHREAD_CANCEL_ENABLE;
thread_local bool held_for_fork = false;

// A fork waits for the operation under way, and keeps the mutex from then
// on through the fork, so that no other thread can enter (or be half-way
// through entering) when the child is made. A thread already inside the
// library (which forks its helper processes under ThreadSanitizer and
// valgrind) waits for no one.
// The wait is no cancellation point of fork()'s.
void before_fork() {
    if (depth > 0)
        return;
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    pthread_mutex_lock(&state_mutex);
    ++forks_waiting;
    while (inside)
        pthread_cond_wait(&turn, &state_mutex);
    --forks_waiting;
    held_for_fork = true;
    pthread_setcancelstate(cancel_state, nullptr);
}

void after_fork_in_parent() {
    if (!held_for_fork)
        return;
    held_for_fork = false;
    pthread_cond_broadcast(&turn);
    pthread_mutex_unlock(&state_mutex);
}

// The child has one thread, a copy of the forking one: the mutex and the
// condition are made afresh (other threads' waits on them do not exist
// here), and the library is in use only if that thread was inside it.
void after_fork_in_child() {
    held_for_fork = false;
    state_mutex = PTHREAD_MUTEX_INITIALIZER;
    turn = PTHREAD_COND_INITIALIZER;
    inside = depth > 0;
    forks_waiting = 0;
}

// Once, before the lock is first taken. A library that is unloaded takes
// its handlers with it.
void register_fork_handlers() {
    static const bool registered =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)registered;
}

// A thread arriving while a fork waits lets the fork go first.
void enter() {
    pthread_mutex_lock(&state_mutex);
    while (inside || forks_waiting > 0)
        pthread_cond_wait(&turn, &state_mutex);
    inside = true;
    pthread_mutex_unlock(&state_mutex);
}

void leave() {
    pthread_mutex_lock(&state_mutex);
    inside = false;
    pthread_cond_broadcast(&turn);
    pthread_mutex_unlock(&state_mutex);
}

} // namespace

LibraryLock::LibraryLock() noexcept {
    if (depth == 0) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_cancel_state);
        register_fork_handlers();
        enter();
    }
    ++depth;
}

LibraryLock::~LibraryLock() {
    if (--depth > 0)
        return;
    leave();
    pthread_setcancelstate(caller_cancel_state, nullptr);
}

bool LibraryLock::outermost() {
    return depth == 1;
}

} // namespace nasalert::host
