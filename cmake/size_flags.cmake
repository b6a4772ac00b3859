# Per-file optimisation levels of the shipped code. The release build is -O3,
# which pays off on the hot path of a mint (the hardware paths, the options
# reader, the claims writer, base64url); the files below gain nothing
# measurable from it and cost the 96 KiB limit many bytes:
# - SIGNEDLINK_O2_SOURCES: the software paths, which run only on processors
#   without the crypto extensions. At -O2 they are as fast within noise
#   (BM_Mint_Full_SoftwarePaths of bench/mint_bench) and half the code: -O3
#   copies their round loops over and over.
# - SIGNEDLINK_OS_SOURCES: code that runs once per process or on the way to
#   abort.
# The level comes after the build type's flags on the command line, so it
# wins for these files in every build type that optimises (a Debug build keeps
# -O0).
set(SIGNEDLINK_O2_SOURCES
  src/crypto/ghash_masked.cc)
set(SIGNEDLINK_OS_SOURCES
  src/base/fatal.cc
  src/base/cpu_features.cc)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(level O2 Os)
    foreach(src ${SIGNEDLINK_${level}_SOURCES})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} APPEND PROPERTY COMPILE_OPTIONS -${level})
    endforeach()
  endforeach()
endif()
