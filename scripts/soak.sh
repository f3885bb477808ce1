#!/usr/bin/env bash
# The soak run: two processes of 10000 operations each raise alerts of
# every band, present and remove them (CTest test reliability.soak, label
# "long"), then the samples of both, every 1000 operations, as a table.
#   scripts/soak.sh            SOAK_JOBS (default 6) limits the build jobs
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build --preset dev --parallel "${SOAK_JOBS:-6}" --target reliability_tests >/dev/null
table=$(mktemp)
trap 'rm -f "$table"' EXIT
NASALERT_SOAK_TABLE=$table ctest --preset dev -R '^reliability\.soak$' --output-on-failure
cat "$table"
echo
echo "$(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
