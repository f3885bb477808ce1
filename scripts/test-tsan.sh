#!/usr/bin/env bash
# The thread tests under ThreadSanitizer (the tsan preset, built with
# clang): a data race, a lock-order inversion or a thread left behind fails
# the test that met it. Only the thread tests are built and run: the rest of
# the suite is single-threaded and runs under the other sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh fuzz # clang and its sanitizer runtimes
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4 # five tests: more jobs would not help
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target threads_tests
ctest --preset tsan -j "$jobs"
