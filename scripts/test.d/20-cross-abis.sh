#!/usr/bin/env bash
# step: the other Android ABIs: arm64, 32-bit ARM and x86 cross-built with clang and lld, tested under qemu-user
# Each ABI is built once (release, with its tests) from its toolchain file in
# cmake/toolchains/, checked by the artifact check and tested by ctest, which
# runs every test binary under qemu-user. arm64 and x86 run with the software
# paths forced by SIGNEDLINK_TEST_HIDE_CPU=all: their processors report
# features for which these builds have no hardware path yet. Tests that cannot run under the
# emulator are left out by label: valgrind (the host's valgrind cannot run
# another processor's code) and jvm (the host's JVM cannot load the object).
# Sanitizers and fuzzers run on the host build only.
set -euo pipefail
root=${root:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${out:-$root/build}
jobs=${jobs:-4}
cd "$root"
excluded='valgrind|jvm'
for pair in aarch64-linux-gnu:arm64:all arm-linux-gnueabihf:armhf: i686-linux-gnu:i686:all; do
  IFS=: read -r triple name hidden <<<"$pair"
  build=$out/test-cross-$name
  echo "---- $name ($triple): build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  echo "---- $name: tests under qemu-user${hidden:+ with SIGNEDLINK_TEST_HIDE_CPU=$hidden}"
  SIGNEDLINK_TEST_HIDE_CPU=$hidden ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE "$excluded"
done
