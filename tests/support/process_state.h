// The library's process-wide state, put back as the program found it: the
// definition table and its texts, the system texts, the notification filter,
// the language names, debug mode and the debug file, the test hooks and the
// host layer's reporter.
#pragma once

namespace nasalert::test {

// Called by every sandbox when it is made and when it goes, and before every
// test case of a program linked with the test support, so that a program run
// directly behaves as one case a process does.
void reset_library_state();

} // namespace nasalert::test
