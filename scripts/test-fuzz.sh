#!/usr/bin/env bash
# CI's short fuzzing pass: every target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/fuzz.sh "${NASALERT_FUZZ_SECONDS:-15}"
