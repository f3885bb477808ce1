# Run by CTest in a cross build, in the thread tests' directory once their
# discovered tests are defined (the gaps of cmake/emulation_gaps.cmake are
# defined in the directory above, before these exist): the tests listed
# here are disabled under emulation; they still run in the native suite and
# under ThreadSanitizer.

# qemu-user's own fork of a guest with many threads can deadlock inside
# qemu: the child waits for ever on a mutex of the emulator's that another
# thread held at the moment of the fork (seen as a helper blocked in
# qemu's do_syscall under a loaded run, every guest thread of it idle).
# Four threads raising back to back while a fifth forks make the most
# forks of any test: one armhf run of the whole suite in two hung in it,
# and three of four loops of it beside busy processors did.
set(nasalert_emulated_fork_tests
  threads.Threads.ForkWaitsOnlyForTheCallUnderWay)

set_tests_properties(${nasalert_emulated_fork_tests} PROPERTIES DISABLED TRUE)
