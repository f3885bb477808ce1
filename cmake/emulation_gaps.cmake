# Run by CTest in a cross build, once the discovered tests are defined: the
# tests listed here are disabled under emulation (CTest lists them as
# "Not Run (Disabled)"); they still run in the native suite.

# qemu-user runs the child that starts a command (a clone sharing the
# caller's memory) as a plain fork, so the child's report that it could not
# execute the program never reaches the caller: the start counts as a
# success and the child exits with status 127. A command waited for still
# shows status 127, but a background command, started by an intermediate
# child that only sees that start's result, counts as started. The target's own kernel
# reports the failure; these tests check that report.
set(nasalert_spawn_report_tests
  remove.Removal.AcknowledgementThatCannotStartIsReportedAndTheRecordStillGoes
  host.BackgroundBatch.EachCommandIsStartedInOrderAndNoneIsOurChild
  host.BackgroundBatch.RemovingEveryAlertReportsEachAcknowledgementNotStarted)

# qemu-user carries out a clone that shares the caller's memory as a fork,
# and only with SIGCHLD as its end signal: there the middle process of a
# background start signals the caller, which the target's kernel does not.
set(nasalert_clone_signal_tests
  host.HostCommands.BackgroundCommandSendsTheCallerNoSigchld)

set_tests_properties(${nasalert_spawn_report_tests} ${nasalert_clone_signal_tests}
  PROPERTIES DISABLED TRUE)
