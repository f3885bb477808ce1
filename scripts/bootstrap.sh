#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing nasalert needs
# and this machine lacks. Safe to run again: it installs only what is missing.
#   scripts/bootstrap.sh            native build and tests
#   scripts/bootstrap.sh arm        also the ARM cross compilers and qemu-user
#   scripts/bootstrap.sh fuzz       also clang's fuzzing and sanitizer runtimes and valgrind
set -euo pipefail

# libcurl4-openssl-dev: the HTTP client of 'nasalert forward'. Alertmanager
# (with amtool) and promtool (in prometheus): the engines the tool's fleet
# tests start on 127.0.0.1; openssl makes their test certificate.
packages=(build-essential cmake ninja-build pkg-config libxml2-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3 libcurl4-openssl-dev prometheus-alertmanager prometheus openssl)
for extra in "$@"; do
  case "$extra" in
    # The cross compilers, the targets' libraries to link against (libcurl
    # for the tool's forward command) and, for the tests under qemu-user,
    # the targets' loader, libc and libstdc++.
    arm) packages+=(gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf gcc-aarch64-linux-gnu
                    g++-aarch64-linux-gnu binutils-arm-linux-gnueabihf binutils-aarch64-linux-gnu
                    qemu-user libxml2-dev:armhf libxml2-dev:arm64 libgtest-dev:armhf
                    libgtest-dev:arm64 libc6:armhf libc6:arm64 libstdc++6:armhf libstdc++6:arm64
                    libcurl4-openssl-dev:armhf libcurl4-openssl-dev:arm64) ;;
    fuzz) packages+=(clang libclang-rt-14-dev valgrind) ;;
    *) echo "bootstrap: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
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
