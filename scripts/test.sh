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
for step in scripts/test-*.sh; do
  [ -x "$step" ] || continue
  echo "== $step"
  "$step"
done
