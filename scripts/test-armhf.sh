#!/usr/bin/env bash
# CI step (run by scripts/test.sh): the whole suite cross-built for armhf,
# the firmware's target, and run under qemu-user; then the footprint of the
# firmware library for armhf.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/cross-test.sh armhf
echo "== armhf footprint"
scripts/footprint.sh armhf
