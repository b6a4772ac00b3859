# Cross build for i686-linux-gnu with clang and lld, Debian's stand-in for the NDK's
# x86 build: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(SIGNEDLINK_CROSS_TRIPLE i686-linux-gnu)
set(SIGNEDLINK_CROSS_PROCESSOR i686)
set(SIGNEDLINK_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
