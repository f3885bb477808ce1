#!/usr/bin/env bash
# The development test suite with every test case under valgrind memcheck:
# a memory error or a definite or indirect leak fails the case. Host
# commands that the library starts run as they are (not traced).
#   scripts/memcheck.sh [ctest -R regex]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh fuzz # brings valgrind

build="$PWD/build/memcheck"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNASALERT_DEV=ON -DNASALERT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --show-only=json-v1 --label-exclude long ${1:+-R "$1"} >"$build/tests.json"

# Not the library's: gtest prints the raw bytes (padding included) of a
# parameter struct that has no printer of its own.
cat >"$build/memcheck.supp" <<'SUPP'
{
   gtest-raw-bytes-printer
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-raw-bytes-printer-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP

python3 - "$build" <<'PY'
import json, os, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

build = sys.argv[1]
tests = json.load(open(os.path.join(build, "tests.json")))["tests"]
# --fair-sched: a thread of a test that parses without pause would
# otherwise keep valgrind's lock and starve the thread that calls the
# library.
valgrind = ["valgrind", "--quiet", "--fair-sched=yes", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
            "--num-callers=30", "--suppressions=" + os.path.join(build, "memcheck.supp")]
# Under valgrind the library's start of a command cannot report a program
# that fails to start (its clone that shares the caller's memory becomes a
# fork), so a test that expects that report cannot pass there.
# The reader-against-writer test gives its writer a fixed time, in which a
# writer under valgrind cannot finish its rewrites.
# The fork tests' children hold the state of threads that run only in their
# parent, which valgrind counts as lost in the child.
# Under valgrind the watcher and the middle process are forks, whose end
# signals the caller, as under the emulator (where these tests are disabled
# too); and valgrind itself dies when an execve fails for a too long value.
skipped = {"remove.Removal.AcknowledgementThatCannotStartIsReportedAndTheRecordStillGoes",
           "host.CallerChildren.ThreadReapingEveryChildChangesNoResult",
           "host.HostCommands.BackgroundCommandSendsTheCallerNoSigchld",
           "host.StartFailures.RaiseWithAValueTooLongToPassReportsEachCommandAndIsStillRecorded",
           "host.BackgroundBatch.EachCommandIsStartedInOrderAndNoneIsOurChild",
           "host.BackgroundBatch.RemovingEveryAlertReportsEachAcknowledgementNotStarted",
           "store.AlertFileConcurrency.ReaderNeverSeesAMissingOrPartialFile",
           "threads.Threads.ForkWhileAnotherThreadIsInsideTheLibrary",
           "threads.Threads.ForkWaitsOnlyForTheCallUnderWay"}
tests = [t for t in tests if t["name"] not in skipped]

def run(test):
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    cwd = props.get("WORKING_DIRECTORY", build)
    try:
        done = subprocess.run(valgrind + test["command"], cwd=cwd, env=env, capture_output=True,
                              text=True, errors="replace", timeout=900)
        return test["name"], done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        return test["name"], -1, "timed out under valgrind"

failed = []
with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    for name, rc, out in pool.map(run, [t for t in tests if "command" in t]):
        if rc != 0:
            failed.append(name)
            print(f"--- {name}: exit {rc}\n{out[-6000:]}")
total = sum(1 for t in tests if "command" in t)
print(f"memcheck: {total - len(failed)} passed, {len(failed)} failed, {len(skipped)} skipped")
sys.exit(1 if failed else 0)
PY
