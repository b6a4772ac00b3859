#!/usr/bin/env bash
# Checks the shipped shared object: exactly the two JNI exports, only libc and
# libdl needed, 16 KiB-aligned segments, hardening flags, no thread-local
# storage, no initialisers of our own, only allowed imports, stripped and
# within 96 KiB in release builds.
# Usage: check_artifact.sh LIB.so BUILD_TYPE ALLOWLIST OBJECT...
set -u
lib=$1 build_type=$2 allowlist=$3
shift 3
fail=0
bad() { echo "FAIL: $*"; fail=1; }

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
want="Java_com_velmoratsdk_SignedLink_nativeMint Java_com_velmoratsdk_SignedLink_nativeVersion "
[ "$exports" = "$want" ] || bad "exports are [$exports], want [$want]"

needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in libc.so|libc.so.6|libdl.so|libdl.so.2) ;; *) bad "needs $n" ;; esac
done

while read -r align; do
  [ $((align)) -ge 16384 ] || bad "PT_LOAD alignment $align is below 16 KiB"
done < <(readelf -lW "$lib" | awk '$1=="LOAD"{print $NF}')

readelf -lW "$lib" | grep -q 'GNU_RELRO' || bad "no RELRO segment"
readelf -dW "$lib" | grep -q 'BIND_NOW\|Flags:.*NOW' || bad "not linked with -z now"
readelf -lW "$lib" | awk '$1=="GNU_STACK"{print $7}' | grep -q E && bad "executable stack"
readelf -lW "$lib" | grep -q '^ *TLS ' && bad "has a thread-local storage segment"
readelf -dW "$lib" | grep -q 'TEXTREL' && bad "has text relocations"

# The toolchain's start files contribute one entry to each array; ours add none.
for sec in .init_array .fini_array; do
  hex=$(readelf -SW "$lib" | awk -v s="$sec" '$2==s{print $6}')
  [ -z "$hex" ] || [ $((16#$hex)) -le 8 ] || bad "$sec holds $((16#$hex / 8)) entries"
done
for obj in "$@"; do
  secs=$(readelf -SW "$obj" | awk '{print $2}' | grep -E '^\.(init_array|fini_array|ctors|dtors|tdata|tbss|preinit_array)' || true)
  [ -z "$secs" ] || bad "$(basename "$obj") has $secs"
done

allowed=$(grep -v '^#' "$allowlist" | grep -v '^$' | sort -u)
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
extra=$(comm -23 <(echo "$imports") <(echo "$allowed"))
[ -z "$extra" ] || bad "imports outside the allowlist: $(echo $extra)"

if [ "$build_type" = Release ] || [ "$build_type" = MinSizeRel ]; then
  readelf -SW "$lib" | grep -q '\.symtab' && bad "release build is not stripped"
  # Apps ship the library: the stripped release object stays within 96 KiB.
  size=$(stat -c %s "$lib")
  [ "$size" -le 98304 ] || bad "the stripped release object is $size bytes, over 96 KiB"
fi

[ $fail -eq 0 ] && echo "artifact check passed: $(stat -c %s "$lib") bytes, imports: $(echo $imports)"
exit $fail
