# Cross build for arm-linux-gnueabihf with clang and lld, Debian's stand-in for the NDK's
# armeabi-v7a build: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(SIGNEDLINK_CROSS_TRIPLE arm-linux-gnueabihf)
set(SIGNEDLINK_CROSS_PROCESSOR armv7-a)
set(SIGNEDLINK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
# armeabi-v7a code: ARMv7-A in Thumb-2 with VFPv3-D16, as the NDK builds it
# (the hard-float calling convention stays Debian's).
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mthumb -mfpu=vfpv3-d16")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mthumb -mfpu=vfpv3-d16")
