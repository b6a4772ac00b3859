#!/usr/bin/env bash
# step: the other Android ABIs: arm64, 32-bit ARM and x86 cross-built with clang and lld, tested under qemu-user
# Each ABI is built once (release, with its tests) from its toolchain file in
# cmake/toolchains/, checked by the artifact check and tested by ctest, which
# runs every test binary under qemu-user. An ABI's runs each set
# SIGNEDLINK_TEST_HIDE_CPU ("-": nothing hidden, the processor's own paths;
# "all": the software paths). x86 runs with the software paths forced: its
# processor reports features for which the 32-bit build has no hardware path.
# A later run of the same build leaves out the artifact check (same object)
# and the crypto tests (their cases already ran every path, each hiding the
# features it does not use). Tests that cannot run under the emulator are left
# out by label: valgrind (the host's valgrind cannot run another processor's
# code) and jvm (the host's JVM cannot load the object). Sanitizers and
# fuzzers run on the host build only.
set -euo pipefail
root=${root:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${out:-$root/build}
jobs=${jobs:-4}
cd "$root"
excluded='valgrind|jvm'
for spec in aarch64-linux-gnu:arm64:all arm-linux-gnueabihf:armhf:- i686-linux-gnu:i686:all; do
  IFS=: read -r triple name runs <<<"$spec"
  build=$out/test-cross-$name
  echo "---- $name ($triple): build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  labels=$excluded
  IFS=, read -ra hides <<<"$runs"
  for hide in "${hides[@]}"; do
    [ "$hide" != - ] || hide=
    what="SIGNEDLINK_TEST_HIDE_CPU=$hide"
    [ -n "$hide" ] || what="nothing hidden (hardware paths where the processor has them)"
    echo "---- $name: tests under qemu-user, $what"
    SIGNEDLINK_TEST_HIDE_CPU=$hide ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE "$labels"
    labels="$excluded|artifact|crypto"
  done
done
