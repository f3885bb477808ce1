# Shared part of the ARM toolchain files: Debian's cross compilers, the
# target's multiarch libraries (libxml2-dev:ARCH, libgtest-dev:ARCH) and
# qemu-user to run the target's programs on the build machine.
# The including file sets NASALERT_TRIPLET, NASALERT_QEMU and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${NASALERT_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NASALERT_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NASALERT_TRIPLET})

# The target's libraries and packages only; programs (ninja, the host
# compiler for the stand-ins) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${NASALERT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must describe the target's libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NASALERT_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest_discover_tests) run under user-mode emulation,
# with the target's dynamic loader, libc and libstdc++ from the multiarch
# packages (libc6:ARCH, libstdc++6:ARCH), which match the libxml2 beside
# them. The cross sysroot is not used as the emulator's prefix: its libc is
# another build than the multiarch one that the loader falls back to for
# the other libraries, and a forked child of a program loaded that way
# crashes. "-L /" also overrides a QEMU_LD_PREFIX left in the environment.
find_program(NASALERT_QEMU_PROGRAM ${NASALERT_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NASALERT_QEMU_PROGRAM} -L /)

# Host commands that the tests start (the stand-ins) are build-machine
# programs; see cmake/host_standin.cmake.
set(NASALERT_HOST_CC cc CACHE STRING "Compiler for programs that run on the build machine")
