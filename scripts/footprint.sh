#!/usr/bin/env bash
# Footprint of the firmware library: builds libnasalert.so.1 as the firmware
# gets it (MinSizeRel, no root override, no test hooks, no tests) and prints
# its stripped size, its sections, the libraries it needs and the names it
# exports. Fails when the build carries development code or, for armhf,
# exceeds the firmware's budget.
#   scripts/footprint.sh            armhf, the firmware's target
#   scripts/footprint.sh armhf|arm64|native
# NASALERT_JOBS caps the parallel build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-armhf}
case "$target" in
    armhf) preset=armhf-release prefix=arm-linux-gnueabihf- ;;
    arm64) preset=arm64-release prefix=aarch64-linux-gnu- ;;
    native) preset=release prefix= ;;
    *) echo "usage: scripts/footprint.sh [armhf|arm64|native]" >&2; exit 2 ;;
esac
if [ "$target" = native ]; then scripts/bootstrap.sh; else scripts/bootstrap.sh arm; fi

build=build/$preset
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target nasalert -j "${NASALERT_JOBS:-$(nproc)}" >/dev/null

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache CMAKE_BUILD_TYPE)" != MinSizeRel ] || [ "$(cache NASALERT_DEV)" != OFF ]; then
    echo "footprint: $build is not the firmware build (MinSizeRel, NASALERT_DEV=OFF)" >&2
    exit 1
fi

library=$(readlink -f "$build/libnasalert.so.1")
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"${prefix}strip" --strip-all -o "$stripped" "$library"

# What the firmware must not carry: the host root override and test hooks.
lean=1
if grep -q NASALERT_ROOT "$stripped"; then
    echo "footprint: the root override is compiled in" >&2
    lean=0
fi
if "${prefix}nm" -C "$library" | grep -q 'nasalert::testing::'; then
    echo "footprint: test hooks are compiled in" >&2
    lean=0
fi

size=$(stat -c %s "$stripped")
echo "libnasalert.so.1 for $target ($("${prefix}gcc" -dumpmachine), $preset build)"
awk -v s="$size" -v u="$(stat -c %s "$library")" \
    'BEGIN { printf "stripped size: %d bytes (%.1f KiB); unstripped %d bytes\n", s, s / 1024, u }'

# Sections of the loaded image, by kind: code, read-only data (constants and
# unwind tables), writable data, zero-initialised data, and the tables the
# dynamic linker reads.
sections=$("${prefix}readelf" -S -W "$stripped" | sed -n 's/^ *\[ *[0-9]*\] //p' | awk '
    function hex(text,   i, n) {
        n = 0
        for (i = 1; i <= length(text); i++)
            n = n * 16 + index("0123456789abcdef", substr(tolower(text), i, 1)) - 1
        return n
    }
    NF == 10 && $7 ~ /A/ {
        name = $1; type = $2; flags = $7; bytes = hex($5)
        if (flags ~ /X/) kind = "text"
        else if (type == "NOBITS") kind = "bss"
        else if (flags ~ /W/) kind = "data"
        else if (name ~ /^\.(dyn|gnu\.|rel|note|interp|hash)/) kind = "dynamic"
        else kind = "rodata"
        total[kind] += bytes; members[kind] = members[kind] " " name
    }
    END {
        print "sections (bytes):"
        split("text rodata data bss dynamic", order, " ")
        label["text"] = "text (code)"; label["rodata"] = "rodata (read-only data)"
        label["data"] = "data (writable data)"; label["bss"] = "bss (zero-initialised)"
        label["dynamic"] = "dynamic linking tables"
        for (i = 1; i <= 5; i++)
            printf "  %-26s %8d  %s\n", label[order[i]], total[order[i]], members[order[i]]
    }')
echo "$sections"

# The firmware's budget for the armhf library (docs/firmware.md). An
# exceeded budget fails the script, after the full report.
within=1
if [ "$target" = armhf ]; then
    writable=$(echo "$sections" | awk '$1 == "data" { print $4 }')
    if [ "$size" -gt $((150 * 1024)) ] || [ "$writable" -ge $((16 * 1024)) ]; then within=0; fi
    awk -v s="$size" -v w="$writable" -v met="$within" 'BEGIN {
        printf "armhf budget: stripped %.1f KiB (at most 150 KiB), writable data %.1f KiB (under 16 KiB): %s\n",
            s / 1024, w / 1024, met ? "met" : "EXCEEDED" }'
fi

echo "NEEDED: $("${prefix}readelf" -d -W "$stripped" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')"

symbols=$("${prefix}nm" -D --defined-only "$stripped" | awk '$2 != "A" { sub(/@.*/, "", $3); print $2, $3 }' | LC_ALL=C sort -f -k2,2)
echo "exported symbols: $(echo "$symbols" | awk '$1 ~ /[Tt]/' | wc -l) functions," \
    "$(echo "$symbols" | awk '$1 !~ /[Tt]/' | wc -l) data"
echo "$symbols" | awk '{ printf "  %s %s\n", ($1 ~ /[Tt]/ ? "function" : "data    "), $2 }'

echo "development code: $([ "$lean" = 1 ] && echo "none (no root override, no test hooks)" || echo PRESENT)"
if [ "$within" = 0 ]; then
    echo "footprint: the armhf budget is exceeded" >&2
fi
[ "$lean" = 1 ] && [ "$within" = 1 ]
