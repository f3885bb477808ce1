#!/usr/bin/env bash
# Builds the benchmarks with optimisation and prints a short table of the
# figures the goals are about, as ratios measured within this one run.
#   scripts/bench.sh [extra Google Benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNASALERT_DEV=ON -DNASALERT_BUILD_BENCH=ON \
  -DNASALERT_BUILD_TESTS=OFF -DNASALERT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target nasalert_bench
"$build/bench/nasalert_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 --benchmark_out="$build/results.json" --benchmark_out_format=json "$@" \
  >"$build/results.txt" 2>&1 || { cat "$build/results.txt"; exit 1; }

python3 - "$build/results.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
med = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"].replace("/real_time", "")] = b

def t(name):  # median real time in milliseconds
    b = med[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale

def verdict(ok):
    return "met" if ok else "NOT met"

rows = []
fire, floor, shell = t("BM_FireAlert"), t("BM_SpawnFloor"), t("BM_ShellDesign")
rows.append(("fireAlert / spawn-only floor", f"{fire:.2f} / {floor:.2f} ms", f"{fire/floor:.2f}", "<= 1.2", verdict(fire/floor <= 1.2)))
rows.append(("shell replay / fireAlert", f"{shell:.2f} / {fire:.2f} ms", f"{shell/fire:.2f}", ">= 1.8", verdict(shell/fire >= 1.8)))
for n in (10, 100, 1000, 5000):
    lib, ref = t(f"BM_GetAlertInfo/{n}"), t(f"BM_PresentReference/{n}")
    goal = "<= 1.5" if n == 1000 else ""
    rows.append((f"getAlertInfo / reference, {n} alerts", f"{lib:.3f} / {ref:.3f} ms", f"{lib/ref:.2f}", goal, verdict(lib/ref <= 1.5) if goal else ""))
g_lib = (t("BM_GetAlertInfo/5000") / 5000) / (t("BM_GetAlertInfo/1000") / 1000)
g_ref = (t("BM_PresentReference/5000") / 5000) / (t("BM_PresentReference/1000") / 1000)
rows.append(("per-alert growth 1000->5000: library, reference", f"{g_lib:.2f}, {g_ref:.2f}", f"{g_lib/g_ref:.2f}", "<= 1.1", verdict(g_lib/g_ref <= 1.1)))
b = med["BM_GetAlertInfo/1000"]
peak, kept = b["peak_heap"], b["list_bytes"]
rows.append(("peak heap / returned list, 1000 alerts", f"{peak/1e6:.2f} / {kept/1e6:.2f} MB", f"{peak/kept:.2f}", "<= 3", verdict(peak/kept <= 3)))
for op in ("Record", "RemoveById", "RemoveByPosition", "RemoveByCode", "RemoveByBand", "RemoveAll"):
    a, z = t(f"BM_{op}/10"), t(f"BM_{op}/1000")
    rows.append((f"{op}, 10 -> 1000 alerts", f"{a:.2f} -> {z:.2f} ms", f"{z/a:.2f}", "", ""))

w = [max(len(r[i]) for r in rows + [("measure", "figures", "ratio", "goal", "")]) for i in range(5)]
line = lambda r: "  ".join(str(c).ljust(w[i]) for i, c in enumerate(r)).rstrip()
print(line(("measure", "figures", "ratio", "goal", "")))
for r in rows:
    print(line(r))
ctx = data["context"]
print(f"\n{ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, load average {ctx.get('load_avg')}, medians of 3 repetitions")
PY
