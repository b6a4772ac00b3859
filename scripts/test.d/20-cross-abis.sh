#!/usr/bin/env bash
# step: the other Android ABIs: arm64, 32-bit ARM and x86 cross-built with clang and lld, tested under qemu-user
# Each ABI is built once (release, with its tests) from its toolchain file in
# cmake/toolchains/, checked by the artifact check and tested by ctest, which
# runs every test binary under qemu-user. arm64 and 32-bit ARM run their
# suites twice, on the hardware paths (qemu's CPU reports AES, PMULL and SHA2:
# for 32-bit ARM the "max" CPU, an ARMv8 core in AArch32 state, named in
# QEMU_CPU) and with the software paths forced by SIGNEDLINK_TEST_HIDE_CPU=all,
# and `signedlink info` must name the hardware paths; on 32-bit ARM it must
# also name the software paths on a core without the extension (cortex-a15),
# which checks the probe itself. x86 is built for the Android x86 ABI's
# instruction set (SSSE3, see its toolchain file) and likewise runs twice, on
# the SSSE3 base64url (qemu's CPU reports SSSE3) and with it hidden; its other
# paths are the SSE2 ones the compiler is given. A later run of the same
# build leaves out the artifact check (same object) and the crypto tests
# (their cases already ran every path, each hiding the features it does not
# use). Tests that cannot run
# under the emulator are left out by label: valgrind (the host's valgrind
# cannot run another processor's code) and jvm (the host's JVM cannot load the
# object). Sanitizers and fuzzers run on the host build only.
set -euo pipefail
root=${root:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${out:-$root/build}
jobs=${jobs:-4}
cd "$root"
excluded='valgrind|jvm'
# triple:name:SIGNEDLINK_TEST_HIDE_CPU for each run, comma-separated ("none": nothing
# hidden):QEMU_CPU (empty: qemu's default)
for pair in aarch64-linux-gnu:arm64:none,all: arm-linux-gnueabihf:armhf:none,all:max \
  i686-linux-gnu:i686:none,all:; do
  IFS=: read -r triple name runs cpu <<<"$pair"
  build=$out/test-cross-$name
  echo "---- $name ($triple): build"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triple.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  labels=$excluded
  for hidden in ${runs//,/ }; do
    [ "$hidden" != none ] || hidden=
    echo "---- $name: tests under qemu-user${cpu:+ -cpu $cpu}${hidden:+ with SIGNEDLINK_TEST_HIDE_CPU=$hidden}"
    env ${cpu:+QEMU_CPU=$cpu} SIGNEDLINK_TEST_HIDE_CPU=$hidden ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE "$labels"
    labels="$excluded|artifact|crypto"
  done
  if [ "$name" = arm64 ]; then
    echo "---- $name: signedlink info names the ARMv8 paths"
    bash tests/tools/signedlink_info_check.sh VERSION --expect "aes: armv8" --expect "ghash: pmull" \
      --expect "aes-gcm seal: separate" \
      --expect "sha256: armv8" --expect "sha256 x3: interleaved" \
      --expect "chacha20: neon" \
      -- qemu-aarch64 "$build/tools/signedlink/signedlink"
  fi
  if [ "$name" = armhf ]; then
    echo "---- $name: signedlink info names the AArch32 paths on an ARMv8 core, the software ones on an ARMv7 core"
    bash tests/tools/signedlink_info_check.sh VERSION --expect "aes: aarch32" \
      --expect "ghash: pmull-aarch32" \
      --expect "aes-gcm seal: separate" \
      --expect "sha256: aarch32" --expect "sha256 x3: in turn" \
      --expect "chacha20: portable" \
      -- qemu-arm -cpu max "$build/tools/signedlink/signedlink"
    bash tests/tools/signedlink_info_check.sh VERSION --expect "processor features: none" \
      -- qemu-arm -cpu cortex-a15 "$build/tools/signedlink/signedlink"
  fi
  if [ "$name" = i686 ]; then
    echo "---- $name: signedlink info names the SSSE3 base64url"
    bash tests/tools/signedlink_info_check.sh VERSION --expect "base64url: ssse3" \
      --expect "chacha20: sse2" \
      -- qemu-i386 "$build/tools/signedlink/signedlink"
  fi
done
