#!/usr/bin/env bash
# Builds the benchmarks with optimisation and prints a short table of the
# figures the goals are about, as ratios measured within this one run: each
# ratio beside its goal and whether it is met.
#   scripts/bench.sh [extra Google Benchmark options]
#   scripts/bench.sh profile [raises]
#   scripts/bench.sh census [rounds]
# "profile" instead times the parts of one small-caller fireAlert and counts
# its instructions under callgrind (valgrind: scripts/bootstrap.sh fuzz).
# "census" counts, under perf stat, the processes and CPU migrations of a
# raise and of a removal (by code, of four alerts) beside the plain floor's;
# the full run prints it after its table.
# BENCH_JOBS (default 4) limits the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNASALERT_DEV=ON -DNASALERT_BUILD_BENCH=ON \
  -DNASALERT_BUILD_TESTS=OFF -DNASALERT_BUILD_TOOLS=OFF >/dev/null

# The table's host root (alert file, command log, catalogs, stand-ins'
# files) lies on a RAM file system when the machine has one, so that
# the ratios compare the library's own work with its commands' rather
# than with what this machine's disk takes to flush a file. The fireAlert
# rows are then measured again with the root on the disk that holds
# TMPDIR (or /tmp).
ram=/dev/shm
disk=${TMPDIR:-/tmp}
[ -d "$ram" ] && [ -w "$ram" ] || ram=$disk

# The processes each operation creates and the CPU migrations of all of
# them, per round, from perf stat's count over the operation's descendants
# less a run that only sets up; helpers are the processes beyond the
# commands that the command log holds.
census() {
  local rounds=${1:-200} bin="$build/bench/nasalert_command_census"
  cmake --build "$build" --target nasalert_command_census --parallel "${BENCH_JOBS:-4}" >/dev/null
  if ! command -v perf >/dev/null || ! perf stat -e task:task_newtask true >/dev/null 2>&1; then
    echo "(no census: perf stat with the task:task_newtask event is not available)"
    return 0
  fi
  count() { # count MODE ROUNDS: "tasks migrations commands-per-round"
    TMPDIR=$ram perf stat -x, -e task:task_newtask,cpu-migrations -- "$bin" "$1" "$2" 2>&1 |
      awk -F, '/commands per round/ {split($0, w, ": "); c = w[2]} /task_newtask/ {t = $1}
               /cpu-migrations/ {m = $1} END {print t, m, c}'
  }
  read -r t0 m0 _ <<<"$(count none 0)"
  printf '%-28s %10s %10s %12s\n' "per round" processes helpers migrations
  for mode in raise remove plain; do
    read -r t m c <<<"$(count $mode "$rounds")"
    python3 -c "import sys; t,m,c,t0,m0,n=map(float,sys.argv[2:]); label=sys.argv[1]
print(f'{label:<28} {(t-t0)/n:10.2f} {(t-t0)/n-c:10.2f} {(m-m0)/n:12.2f}')" \
      "$(case $mode in raise) echo "fireAlert";; remove) echo "removal of 4 by code";;
         plain) echo "plain floor of a raise";; esac)" "$t" "$m" "$c" "$t0" "$m0" "$rounds"
  done
}

if [ "${1:-}" = census ]; then
  census "${2:-200}"
  exit 0
fi

if [ "${1:-}" = profile ]; then
  raises=${2:-20}
  cmake --build "$build" --target nasalert_fire_profile --parallel "${BENCH_JOBS:-4}" >/dev/null
  echo "median wall time of each part, 50 rounds, host root below $ram:"
  TMPDIR=$ram "$build/bench/nasalert_fire_profile" --parts 50
  echo "the same below $disk:"
  TMPDIR=$disk "$build/bench/nasalert_fire_profile" --parts 50
  out="$build/callgrind"
  rm -rf "$out" && mkdir -p "$out"
  valgrind --tool=callgrind --toggle-collect=fireAlert --callgrind-out-file="$out/raise.%p" \
    "$build/bench/nasalert_fire_profile" "$raises" 2>/dev/null
  # The raising process holds the counts; its forked children hold little.
  main=$(grep -H '^totals:' "$out"/raise.* | sort -t' ' -k2 -n | tail -1 | cut -d: -f1)
  callgrind_annotate --inclusive=yes --threshold=100 "$main" >"$out/annotated.txt"
  python3 - "$out/annotated.txt" "$raises" <<'PY'
import re, sys
text, raises = open(sys.argv[1]).read(), int(sys.argv[2])
def ir(pattern):  # inclusive instructions of the functions matching, per raise
    total = 0
    for m in re.finditer(r"^\s*([\d,]+) \([^)]*\)\s+\S*?:(" + pattern + r")[ (\[]", text, re.M):
        total += int(m.group(1).replace(",", ""))
    return total / raises
parts = [("fireAlert", "fireAlert"),
         ("catalog load", r"nasalert::load_alert_texts"),
         ("read of the alert file", r"nasalert::read_alert_file"),
         ("rewrite of the alert file", "createAlertXml"),
         ("configuration reads (four)", "xml_get_int"),
         ("event log", r"nasalert::write_event_log"),
         ("starting commands", r"nasalert::host::run|nasalert::host::run_first_line|nasalert::host::run_background_all")]
whole = ir("fireAlert")
print(f"\ninstructions per raise (callgrind, {raises} raises, inclusive):")
for label, pattern in parts:
    n = ir(pattern)
    print(f"{label:<32} {n/1e3:9.1f} k  {100*n/whole:5.1f} %")
PY
  exit 0
fi
cmake --build "$build" --target nasalert_bench --parallel "${BENCH_JOBS:-4}"
run() { # run RESULTS ROOT-PARENT [options]: the benchmarks with their host root below ROOT-PARENT
  local out=$1 parent=$2
  shift 2
  TMPDIR=$parent "$build/bench/nasalert_bench" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_min_time=0.5 --benchmark_out="$out" --benchmark_out_format=json "$@" \
    >"$out.txt" 2>&1 || { cat "$out.txt"; exit 1; }
}
run "$build/results.json" "$ram" "$@"
run "$build/results-disk.json" "$disk" --benchmark_filter=FireAlert "$@"

python3 - "$build/results.json" "$build/results-disk.json" "$ram" "$disk" <<'PY'
import json, os, re, statistics, sys
def load(path):  # benchmark name -> its repetitions
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = re.sub(r"/(iterations:\d+|manual_time|real_time)", "", b["run_name"])
            out.setdefault(name, []).append(b)
    return out
data = json.load(open(sys.argv[1]))
runs = load(sys.argv[1])
ram_dir, disk_dir = sys.argv[3], sys.argv[4]
for name, reps in load(sys.argv[2]).items():
    runs[name + "@disk"] = reps

def t(name):  # median over the repetitions of the real time, in milliseconds
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return statistics.median(b["real_time"] * scale[b["time_unit"]] for b in runs[name])

def c(name, key):  # a counter over the repetitions: median, lowest, highest
    values = [b[key] for b in runs[name]]
    return statistics.median(values), min(values), max(values)

def verdict(ok):
    return "met" if ok else "NOT met"

rows = []
def side_by_side(label, name, subject, floor, ratio, goal, ok):
    r, lo, hi = c(name, ratio)
    a, b = c(name, subject)[0], c(name, floor)[0]
    figures = f"{a:.3f} / {b:.3f} ms" if b < 1 else f"{a:.2f} / {b:.2f} ms"
    rows.append((label, figures, f"{r:.2f}", f"{lo:.2f}-{hi:.2f}", goal, verdict(ok(r)) if ok else ""))

# The plain floor starts the ten commands of the raise as this process's
# own children with plain posix_spawn and replaces a file of the alert
# file's size durably on the root's file system: the least any
# implementation does, so the rows on disk have a goal too.
for where, label in (("", ""), ("@disk", ", host root on disk")):
    for mib in (0, 512):
        side_by_side(f"fireAlert / plain floor{label}, caller holding {mib} MiB",
                     f"BM_FireAlertBesideFloor/caller_mib:{mib}{where}", "fire_ms", "plain_floor_ms",
                     "fire_per_plain_floor", "<= 1.1", lambda r: r <= 1.1)
# For comparison: the floor whose waited-for commands each have a parent of
# their own that never calls execve, so that this process's wait() never
# sees them.
for where in ("", "@disk"):
    for mib in (0, 512):
        side_by_side(f"  fireAlert / hidden floor, {mib} MiB{' on disk' if where else ''}",
                     f"BM_FireAlertBesideFloor/caller_mib:{mib}{where}", "fire_ms", "floor_ms",
                     "fire_per_floor", "", None)
side_by_side("shell replay / fireAlert, 0 MiB", "BM_FireAlertBesideFloor/caller_mib:0",
             "shell_ms", "fire_ms", "shell_per_fire", ">= 1.8", lambda r: r >= 1.8)
side_by_side("removing all 1000 / floor", "BM_RemoveAllBesideSpawns/alerts:1000",
             "remove_ms", "floor_ms", "remove_per_floor", "<= 1.3", lambda r: r <= 1.3)
def present(n):  # the getAlertInfo benchmark of n alerts, whatever its block size
    return next(k for k in runs if k.startswith(f"BM_GetAlertInfoBesideReference/alerts:{n}/"))
for n in (10, 100, 1000, 5000):
    goal = "<= 1.5" if n == 1000 else ""
    side_by_side(f"getAlertInfo / reference, {n} alerts", present(n), "library_ms", "reference_ms",
                 "library_per_reference", goal, (lambda r: r <= 1.5) if goal else None)
lib = {n: c(present(n), "library_ms")[0] for n in (1000, 5000)}
ref = {n: c(present(n), "reference_ms")[0] for n in (1000, 5000)}
g_lib, g_ref = (lib[5000] / 5000) / (lib[1000] / 1000), (ref[5000] / 5000) / (ref[1000] / 1000)
rows.append(("per-alert growth 1000->5000: library, reference", f"{g_lib:.2f}, {g_ref:.2f}", f"{g_lib/g_ref:.2f}",
             "", "<= 1.1", verdict(g_lib / g_ref <= 1.1)))
peak, kept = c(present(1000), "peak_heap")[0], c(present(1000), "list_bytes")[0]
rows.append(("peak heap / returned list, 1000 alerts", f"{peak/1e6:.2f} / {kept/1e6:.2f} MB", f"{peak/kept:.2f}",
             "", "<= 3", verdict(peak / kept <= 3)))
def contention(label, name, ratio, goal, limit, figures):
    r, lo, hi = c(name, ratio)
    rows.append((label, figures, f"{r:.2f}", f"{lo:.2f}-{hi:.2f}", f"<= {goal}", verdict(r <= limit)))
crowd = "BM_RaisersAtOnce"
contention("8 processes x 25 raises at once / one process", crowd, "time_ratio", "1.1", 1.1,
           f"{c(crowd, 'at_once_ms')[0]:.0f} / {c(crowd, 'one_process_ms')[0]:.0f} ms")
contention("  slowest of those raises / median raise", crowd, "slowest_per_median", "10", 10,
           f"{c(crowd, 'slowest_ms')[0]:.2f} / {c(crowd, 'median_raise_ms')[0]:.2f} ms")
stored = c(crowd, "stored")
rows.append(("  alerts stored", f"{stored[1]:.0f}-{stored[2]:.0f} of 200", "", "", "200 of 200",
             verdict(stored[1] == 200)))
storm = "BM_RaiseAmidAStorm"
contention("one raise amid 300 of another process / median", storm, "slowest_per_median", "3", 3,
           f"{c(storm, 'probe_slowest_ms')[0]:.2f} / {c(storm, 'median_raise_ms')[0]:.2f} ms")
forked = "BM_ForkBesideARaiser"
contention("fork() beside a raising thread / median raise", forked, "slowest_per_median", "2", 2,
           f"{c(forked, 'fork_slowest_ms')[0]:.2f} / {c(forked, 'median_raise_ms')[0]:.2f} ms")
planted = "BM_RaisersAmidAPlanter"
if planted in runs and all(b.get("error_occurred") is not True for b in runs[planted]):
    stored, overlapped = c(planted, "stored"), c(planted, "overlaps")
    rows.append(("8 root processes x 100 raises amid a planter: stored", f"{stored[1]:.0f}-{stored[2]:.0f} of 800",
                 "", "", "800 of 800", verdict(stored[1] == 800)))
    rows.append(("  overlapping registrations of different raisers", f"{overlapped[2]:.0f} at most", "", "",
                 "0", verdict(overlapped[2] == 0)))
else:
    rows.append(("8 root processes x 100 raises amid a planter", "not run (needs root)", "", "", "", ""))
for op in ("Record", "RemoveById", "RemoveByPosition", "RemoveByCode", "RemoveByBand", "RemoveAll"):
    a, z = t(f"BM_{op}/10"), t(f"BM_{op}/1000")
    rows.append((f"{op}, 10 -> 1000 alerts", f"{a:.2f} -> {z:.2f} ms", f"{z/a:.2f}", "", "", ""))

def storm_rows():  # 1000 raises of one alert, repeat interval 0 and 60 s
    quiet, loud = "BM_Storm/interval:60", "BM_Storm/interval:0"
    for name, label in ((loud, "interval 0"), (quiet, "interval 60 s")):
        n, m = c(name, "processes")[0], c(name, "mirrors")[0]
        rows.append((f"storm of 1000 raises, {label}: processes, mirrors", f"{n:.0f}, {m:.0f}", "", "", "", ""))
    per, lo, hi = c(quiet, "processes_per_raise")
    rows.append(("  interval 60 s: processes per counted raise", f"{per:.2f}", f"{per:.2f}", f"{lo:.2f}-{hi:.2f}",
                 "<= 1.1", verdict(per <= 1.1)))
    a, b = t(loud), t(quiet)
    rows.append(("  storm time, interval 0 / 60 s", f"{a:.0f} / {b:.0f} ms", f"{a/b:.1f}", "", ">= 5",
                 verdict(a / b >= 5)))
storm_rows()

head = ("measure", "figures", "ratio", "spread", "goal", "")
w = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
line = lambda r: "  ".join(str(x).ljust(w[i]) for i, x in enumerate(r)).rstrip()
print(line(head))
for r in rows:
    print(line(r))
ctx = data["context"]
reps = len(runs[present(1000)])
resident = c("BM_FireAlertBesideFloor/caller_mib:512", "resident_mib")[0]
print(f"\n{ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz; load average {ctx.get('load_avg')} at the"
      f" start, {[round(x, 2) for x in os.getloadavg()]} at the end. Medians of {reps} repetitions; spread is the"
      f" lowest and highest of them. Side-by-side ratios compare medians of interleaved rounds within each"
      f" repetition. The 512 MiB caller was resident at {resident:.0f} MiB. Host root below {ram_dir}"
      f" ({os.popen('stat -f -c %T ' + ram_dir).read().strip()}); the rows 'on disk' below {disk_dir}"
      f" ({os.popen('stat -f -c %T ' + disk_dir).read().strip()}).")
PY
echo
census 200
