# 32-bit ARM, hard float: the appliance's firmware target.
#   cmake --preset armhf        (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NASALERT_TRIPLET arm-linux-gnueabihf)
set(NASALERT_QEMU qemu-arm)

# 64-bit time_t and off_t on 32-bit glibc: the clock keeps working past
# January 2038 and record locks take 64-bit offsets. No time_t or off_t
# crosses the library's interface (alertTime is int32_t in the records), so
# this changes no record layout.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
# -Wno-psabi: GCC notes on every std::vector of a small struct that its
# passing changed in GCC 7.1; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
