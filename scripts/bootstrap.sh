#!/usr/bin/env bash
# Installs, from Debian's packages, what nasalert needs and this machine
# lacks. Safe to run again: it installs only what is missing.
#   scripts/bootstrap.sh            the build and every test (scripts/test.sh)
#   scripts/bootstrap.sh build      the build only (scripts/demo.sh)
#   scripts/bootstrap.sh arm        also the ARM cross compilers and qemu-user
#   scripts/bootstrap.sh fuzz       also clang's fuzzing and sanitizer runtimes and valgrind
#   scripts/bootstrap.sh package    also lintian, for the Debian packages (scripts/package.sh)
#   scripts/bootstrap.sh package-armhf|package-arm64
#                                   also what cross-building the packages for that target needs
#   scripts/bootstrap.sh --list ... the packages it would want, one a line; installs nothing
# The engines the tests start (Alertmanager, Prometheus' promtool) come as
# Debian packages that enable and start services of their own; where this
# script installs one of them and systemd runs, it disables and stops that
# service again (or its init script where systemd does not run), so that
# nothing is left listening that was not before.
set -euo pipefail

# The build: compilers, CMake, libxml2, and libcurl4-openssl-dev, the HTTP
# client of 'nasalert forward'.
build=(build-essential cmake ninja-build pkg-config libxml2-dev libcurl4-openssl-dev)
# The tests and benchmarks: GoogleTest, Google Benchmark, python3 (the JSON
# checks), the engines the tool's fleet tests start on 127.0.0.1:
# Alertmanager with amtool, and promtool (in prometheus); openssl makes
# their test certificate; debhelper (with dpkg-dev) builds the Debian
# packages that the unpacked-package test installs from; e2fsprogs makes the
# small ext4 of the full-disk test.
tests=(libgtest-dev libgmock-dev libbenchmark-dev python3 openssl prometheus-alertmanager prometheus
       debhelper dpkg-dev e2fsprogs)
# Packages that come with a service of their own, by the service's name.
services=(prometheus-alertmanager prometheus)

list=0
packages=("${build[@]}")
with_tests=1
for extra in "$@"; do
  case "$extra" in
    --list) list=1 ;;
    build) with_tests=0 ;;
    # The cross compilers, the targets' libraries to link against (libcurl
    # for the tool's forward command) and, for the tests under qemu-user,
    # the targets' loader, libc and libstdc++.
    arm) packages+=(gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf gcc-aarch64-linux-gnu
                    g++-aarch64-linux-gnu binutils-arm-linux-gnueabihf binutils-aarch64-linux-gnu
                    qemu-user libxml2-dev:armhf libxml2-dev:arm64 libgtest-dev:armhf
                    libgtest-dev:arm64 libc6:armhf libc6:arm64 libstdc++6:armhf libstdc++6:arm64
                    libcurl4-openssl-dev:armhf libcurl4-openssl-dev:arm64) ;;
    fuzz) packages+=(clang libclang-rt-14-dev valgrind) ;;
    # Building the packages, and checking them with lintian.
    package) packages+=(debhelper dpkg-dev lintian) ;;
    # Cross-building them: the cross toolchain and the target's build
    # dependencies (its pkg-config is the one that names the target's
    # libraries), and for the suite the package build runs under qemu-user,
    # the target's GoogleTest and the emulator.
    package-armhf | package-arm64)
      arch=${extra#package-}
      packages+=(debhelper dpkg-dev lintian "crossbuild-essential-$arch" "libxml2-dev:$arch"
                 "libcurl4-openssl-dev:$arch" "pkg-config:$arch" "libgtest-dev:$arch" qemu-user
                 python3) ;;
    *) echo "bootstrap: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done
[ "$with_tests" -eq 1 ] && packages+=("${tests[@]}")
# Extras overlap: each package once.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for p in "${missing[@]}"; do
  case "$p" in
    *:armhf) $sudo dpkg --add-architecture armhf ;;
    *:arm64) $sudo dpkg --add-architecture arm64 ;;
  esac
done
echo "bootstrap: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The services of the packages installed just now were not there before:
# none of them stays enabled or running.
for service in "${services[@]}"; do
  [[ " ${missing[*]} " == *" $service "* ]] || continue
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$service.service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$service" ]; then
    $sudo "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
  echo "bootstrap: $service is installed for the tests; its service is left disabled and stopped" >&2
done
