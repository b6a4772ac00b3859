# Per-file optimisation levels of the shipped code. The release build is -O3,
# which pays off on the hot path of a mint; the files listed here gain nothing
# measurable from it and cost the 96 KiB limit many bytes. Each file was
# measured alone and together with the others: scripts/mint-instructions (no
# component of either document grows) and the software mint
# (bench/mint_bench --mint-loop-software under callgrind).
# - SIGNEDLINK_O2_SOURCES: the software GHASH (processors without a carry-less
#   multiply; its one loop where -O3 was faster carries an unroll pragma), the
#   JSON reader (-O3 inlines its string scan into each of the functions that
#   read strings: 3 KB, not one instruction fewer per mint), the text buffer
#   and the modified UTF-8 check of the binding (as many instructions or
#   fewer at -O2).
# - SIGNEDLINK_OS_SOURCES: code that runs once per process or on the way to
#   abort, and the blank-id check (fewer instructions at -Os).
# Before adding a file, or when a listed file changes much, measure again:
# a file's best level follows its code. The level comes after the build
# type's flags on the command line, so it wins in every build type that
# optimises (a Debug build keeps -O0); clang (the NDK's compiler) reads the
# same flags and pragmas.
set(SIGNEDLINK_O2_SOURCES
  src/base/text.cc
  src/crypto/ghash_masked.cc
  src/options/json_reader.cc
  src/binding/modified_utf8.cc)
set(SIGNEDLINK_OS_SOURCES
  src/base/fatal.cc
  src/base/cpu_features.cc
  src/options/content_id.cc)

if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(src ${SIGNEDLINK_O2_SOURCES})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} APPEND PROPERTY COMPILE_OPTIONS -O2)
  endforeach()
  foreach(src ${SIGNEDLINK_OS_SOURCES})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${src} APPEND PROPERTY COMPILE_OPTIONS -Os)
  endforeach()
endif()
