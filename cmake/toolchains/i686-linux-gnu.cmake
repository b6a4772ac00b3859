# Cross build for i686-linux-gnu with clang and lld, Debian's stand-in for the NDK's
# x86 build: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(SIGNEDLINK_CROSS_TRIPLE i686-linux-gnu)
set(SIGNEDLINK_CROSS_PROCESSOR i686)
set(SIGNEDLINK_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
# x86 code as the NDK builds it: the Android x86 ABI includes SSSE3, and its
# floating point is done in SSE registers. These flags give the instruction-set
# macros (__SSE__ to __SSSE3__, __SSE2_MATH__, __MMX__) that clang predefines for
# i686-linux-android21; the differences that remain are listed in README.md.
set(CMAKE_C_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mssse3 -mfpmath=sse")
