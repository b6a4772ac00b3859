# Shared part of the cross toolchain files: clang and lld targeting one of
# Debian's cross toolchains (its C library, start files and libstdc++ under
# /usr/<triple> and /usr/lib/gcc-cross/<triple>), with the test dependencies
# from Debian multiarch (/usr/lib/<triple>). The including file sets
# SIGNEDLINK_CROSS_TRIPLE, SIGNEDLINK_CROSS_PROCESSOR and SIGNEDLINK_CROSS_QEMU.
# The test binaries run under qemu-user through CMAKE_CROSSCOMPILING_EMULATOR,
# so ctest works as on the host; qemu finds the target's loader and libraries
# in the multiarch folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SIGNEDLINK_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${SIGNEDLINK_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SIGNEDLINK_CROSS_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${SIGNEDLINK_CROSS_TRIPLE})

# lld: smaller objects than GNU ld, and the linker the NDK uses.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()

# Libraries and headers of the target only; programs (qemu, readelf) of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${SIGNEDLINK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config (which FindOpenSSL asks first) must answer for the target too.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SIGNEDLINK_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

find_program(SIGNEDLINK_CROSS_EMULATOR ${SIGNEDLINK_CROSS_QEMU})
if(SIGNEDLINK_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGNEDLINK_CROSS_EMULATOR})
endif()
