#!/usr/bin/env bash
# Builds the Debian packages libnasalert1, libnasalert-dev and nasalert for
# one architecture and checks them with lintian.
#   scripts/package.sh            amd64 (the build machine's), with the test suite
#   scripts/package.sh armhf      cross-built for 32-bit ARM, hard float
#   scripts/package.sh arm64      cross-built for 64-bit ARM
# The packages land in out/packages/ARCH. The build runs in a copy of the
# sources git knows (tracked or not ignored) (out/packages/ARCH/src), so the source tree is left as it
# is. Cross builds run no tests (scripts/cross-test.sh runs the suite under
# qemu-user); DEB_BUILD_OPTIONS=nocheck skips the native suite as well.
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
cross=()
if [ "$arch" != "$build_arch" ]; then
    options="$options nocheck"
    cross=(-a "$arch" -Pnocheck)
fi
echo "== $arch: dpkg-buildpackage"
(cd "$out/src" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -b -us -uc "${cross[@]}")
rm -rf "$out/src"

echo "== $arch: lintian"
lintian --fail-on error "$out"/*.changes
ls "$out"/*.deb
