#!/usr/bin/env bash
# Builds nasalert and runs every test.
#   scripts/test.sh           everything CI runs
#   scripts/test.sh --quick   the native development suite only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

scripts/bootstrap.sh
jobs=$(nproc)

echo "== native suite (dev preset)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs" --label-exclude long

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

[ "$quick" -eq 1 ] && exit 0
# The CI steps, by name and in this order: a step that is missing or has
# lost its run bit stops the run instead of dropping out of it.
for step in scripts/test-armhf.sh scripts/test-fuzz.sh scripts/test-sanitize.sh scripts/test-tsan.sh; do
  if [ ! -x "$step" ]; then
    echo "scripts/test.sh: $step is missing or not executable" >&2
    exit 1
  fi
  echo "== $step"
  "$step"
done
