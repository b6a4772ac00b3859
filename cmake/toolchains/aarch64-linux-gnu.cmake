# Cross build for aarch64-linux-gnu with clang and lld, Debian's stand-in for the NDK's
# arm64-v8a build: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(SIGNEDLINK_CROSS_TRIPLE aarch64-linux-gnu)
set(SIGNEDLINK_CROSS_PROCESSOR aarch64)
set(SIGNEDLINK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
