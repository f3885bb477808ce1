#!/usr/bin/env bash
# Builds nasalert for an ARM target with Debian's cross compilers and runs
# the whole test suite there under user-mode emulation (qemu-user).
#   scripts/cross-test.sh armhf            32-bit ARM, hard float (the firmware's)
#   scripts/cross-test.sh arm64            64-bit ARM
#   scripts/cross-test.sh armhf --long     also the tests labelled "long"
#   scripts/cross-test.sh arm64 -R abi     further arguments go to ctest
# NASALERT_JOBS caps the parallel build and test jobs (default: every core).
# Installs the cross compilers, qemu-user and the targets' libraries first
# when they are missing (scripts/bootstrap.sh arm). Builds in build/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/cross-test.sh armhf|arm64 [--long] [ctest arguments...]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
target=$1
shift
case "$target" in
    armhf | arm64) ;;
    *) usage ;;
esac
filter=(--label-exclude long)
if [ "${1:-}" = "--long" ]; then
    filter=()
    shift
fi

scripts/bootstrap.sh arm
jobs=${NASALERT_JOBS:-$(nproc)}

echo "== $target: configure and build (build/$target)"
cmake --preset "$target" >/dev/null
cmake --build --preset "$target" -j "$jobs"

echo "== $target: test suite under qemu-user"
ctest --preset "$target" -j "$jobs" "${filter[@]}" "$@"
