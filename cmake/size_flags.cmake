# Per-file optimisation levels of the shipped code. The release build is -O3,
# which pays off on the hot path of a mint; the files listed here gain nothing
# measurable from it and cost the 96 KiB limit many bytes. Each was measured
# with scripts/mint-instructions (no component of either document grows) and
# with the software mint (bench/mint_bench --mint-loop-software under
# callgrind, BM_Mint_Full_SoftwarePaths):
# - SIGNEDLINK_O2_SOURCES: the software GHASH, for processors without a
#   carry-less multiply, and ChaCha20, which refills the random generator once
#   every few dozen mints; the few loops where -O3 was faster carry an unroll
#   pragma instead.
# - SIGNEDLINK_OS_SOURCES: code that runs once per process or on the way to
#   abort.
# The level comes after the build type's flags on the command line, so it
# wins for these files in every build type that optimises (a Debug build keeps
# -O0). clang (the NDK's compiler) reads the same flags and pragmas.
set(SIGNEDLINK_O2_SOURCES
  src/crypto/ghash_masked.cc
  src/crypto/chacha20.cc)
set(SIGNEDLINK_OS_SOURCES
  src/base/fatal.cc
  src/base/cpu_features.cc)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(src ${SIGNEDLINK_O2_SOURCES})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} APPEND PROPERTY COMPILE_OPTIONS -O2)
  endforeach()
  foreach(src ${SIGNEDLINK_OS_SOURCES})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} APPEND PROPERTY COMPILE_OPTIONS -Os)
  endforeach()
endif()
