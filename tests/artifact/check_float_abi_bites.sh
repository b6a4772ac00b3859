#!/usr/bin/env bash
# The artifact check must hold a 32-bit ARM object to the float calling
# convention of the C library it links: soft-float for Android's libc.so (as
# the NDK's armeabi-v7a builds), hard-float for glibc's libc.so.6 (Debian's
# armhf). Builds four small ARM objects with clang and lld, each linking a stub
# C library of the right name, and requires the float-ABI failure exactly for
# the two mismatches (the check's other findings on the fixtures do not count).
# Usage: check_float_abi_bites.sh CHECK_SCRIPT ALLOWLIST SCRATCH_DIR
set -u
check=$1 allowlist=$2 dir=$3
mkdir -p "$dir"
echo 'int fixture_value(int x) { return x + 1; }' > "$dir/fixture.c"
echo 'int stub_libc_symbol;' > "$dir/stub.c"
fail=0
# target triple, float ABI flag, C library soname, is the float ABI right?
while read -r triple float soname right; do
  name=$triple-$float-$soname
  mkdir -p "$dir/$name"
  cc="clang --target=$triple -march=armv7-a -mfloat-abi=$float -fuse-ld=lld -nostdlib -shared"
  $cc -Wl,-soname,"$soname" -o "$dir/$name/$soname" "$dir/stub.c" &&
    $cc -o "$dir/$name/fixture.so" "$dir/fixture.c" "$dir/$name/$soname" ||
    { echo "FAIL: cannot build the $name fixture"; fail=1; continue; }
  clang --target="$triple" -march=armv7-a -mfloat-abi="$float" -c -o "$dir/$name/fixture.o" "$dir/fixture.c"
  out=$(bash "$check" "$dir/$name/fixture.so" Debug "$allowlist" "$dir/$name/fixture.o")
  if grep -q '^FAIL: float ABI is ' <<<"$out"; then refused=yes; else refused=no; fi
  if [ "$right" = yes ] && [ "$refused" = yes ]; then
    echo "FAIL: $name: the right float ABI was refused:"; grep 'float ABI' <<<"$out"; fail=1
  elif [ "$right" = no ] && [ "$refused" = no ]; then
    echo "FAIL: $name: the wrong float ABI was not seen"; fail=1
  else
    echo "ok: $name ($([ "$refused" = yes ] && grep '^FAIL: float ABI' <<<"$out" || echo 'float ABI accepted'))"
  fi
done <<'TABLE'
armv7a-linux-androideabi21 soft libc.so yes
arm-linux-gnueabihf hard libc.so no
arm-linux-gnueabihf hard libc.so.6 yes
arm-linux-gnueabihf soft libc.so.6 no
TABLE
[ $fail -eq 0 ] && echo "the artifact check holds each C library to its float ABI"
exit $fail
