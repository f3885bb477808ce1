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
  host.CallerChildren.ThreadReapingEveryChildChangesNoResult)

set_tests_properties(${nasalert_clone_signal_tests} PROPERTIES DISABLED TRUE)
