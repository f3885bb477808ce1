# Run by CTest in a cross build, once the discovered tests are defined: the
# tests listed here are disabled under emulation (CTest lists them as
# "Not Run (Disabled)"); they still run in the native suite.

# qemu-user carries out a clone that shares the caller's memory as a fork,
# and only with SIGCHLD as its end signal: there the middle process of a
# background start and the watcher of a waited-for command signal the
# caller, and its wait() can reap them, which the target's kernel does not
# allow. (The commands' statuses still reach the library.)
set(nasalert_clone_signal_tests
  host.HostCommands.BackgroundCommandSendsTheCallerNoSigchld
  host.CallerChildren.ThreadReapingEveryChildChangesNoResult
  host.CommandDeadline.KilledCommandThatDoesNotEndIsGivenUpAndReapedLater)

set_tests_properties(${nasalert_clone_signal_tests} PROPERTIES DISABLED TRUE)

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
