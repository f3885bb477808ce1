# 64-bit ARM (AArch64). time_t and off_t are 64-bit already.
#   cmake --preset arm64        (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NASALERT_TRIPLET aarch64-linux-gnu)
set(NASALERT_QEMU qemu-aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
