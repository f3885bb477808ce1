#!/usr/bin/env bash
# Builds the Debian packages libnasalert1, libnasalert-dev and nasalert for
# one architecture and checks them with lintian.
#   scripts/package.sh            amd64 (the build machine's)
#   scripts/package.sh armhf      cross-built for 32-bit ARM, hard float
#   scripts/package.sh arm64      cross-built for 64-bit ARM
# The packages land in out/packages/ARCH. The build runs in a copy of the
# sources git knows, tracked or not ignored (out/packages/ARCH/src): the
# source tree is left as it is. The package build runs the test suite
# first, natively or cross-built under qemu-user; DEB_BUILD_OPTIONS=nocheck
# skips it.
# NASALERT_JOBS caps the parallel build jobs (default: every core).
# Installs what packaging needs first (scripts/bootstrap.sh package[-ARCH]).
set -euo pipefail
cd "$(dirname "$0")/.."

build_arch=$(dpkg --print-architecture)
arch=${1:-$build_arch}
case "$arch" in
    "$build_arch") scripts/bootstrap.sh package ;;
    armhf | arm64) scripts/bootstrap.sh "package-$arch" ;;
    *) echo "usage: scripts/package.sh [$build_arch|armhf|arm64]" >&2; exit 2 ;;
esac
jobs=${NASALERT_JOBS:-$(nproc)}

out=out/packages/$arch
rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$out/src"

options="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
profiles=()
[[ " $options " == *" nocheck "* ]] && profiles+=(nocheck)
args=()
if [ "$arch" != "$build_arch" ]; then
    profiles+=(cross)
    args=(-a "$arch")
fi
if [ ${#profiles[@]} -gt 0 ]; then
    args+=("-P$(IFS=,; echo "${profiles[*]}")")
fi
echo "== $arch: dpkg-buildpackage"
(cd "$out/src" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -b -us -uc "${args[@]}")
rm -rf "$out/src"

echo "== $arch: lintian"
lintian --fail-on error "$out"/*.changes
ls "$out"/*.deb
