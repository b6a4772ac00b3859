#!/usr/bin/env bash
# Checks the shipped shared object of any ABI: exactly the two JNI exports,
# only libc and libdl needed, 16 KiB-aligned segments, hardening flags, no
# thread-local storage, no initialisers of our own, only allowed imports,
# stripped and within 96 KiB in release builds. The ABI comes from the file's
# ELF header: imports are checked against ALLOWLIST plus, when it exists, the
# ABI's own list beside it (allowed_imports.txt and allowed_imports.aarch64.txt),
# plus the glibc list beside it (allowed_imports.glibc.txt) when the object
# links glibc rather than Android's C library. A 32-bit ARM object must use the
# float calling convention of its C library: soft-float (EF_ARM_ABI_FLOAT_SOFT)
# for Android's, as the NDK's armeabi-v7a builds; hard-float for Debian's armhf.
# Usage: check_artifact.sh LIB.so BUILD_TYPE ALLOWLIST OBJECT...
set -u
lib=$1 build_type=$2 allowlist=$3
shift 3
fail=0
bad() { echo "FAIL: $*"; fail=1; }

[ -r "$lib" ] || { echo "FAIL: cannot read $lib"; exit 1; }
machine=$(readelf -hW "$lib" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  *X86-64*) abi=x86_64 loader=ld-linux-x86-64.so.2 entry_size=8 ;;
  *80386*) abi=i686 loader=ld-linux.so.2 entry_size=4 ;;
  AArch64) abi=aarch64 loader=ld-linux-aarch64.so.1 entry_size=8 ;;
  ARM) abi=armv7-a loader=ld-linux-armhf.so.3 entry_size=4 ;;
  *) echo "FAIL: unknown machine [$machine] in $lib"; exit 1 ;;
esac

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
want="Java_com_velmoratsdk_SignedLink_nativeMint Java_com_velmoratsdk_SignedLink_nativeVersion "
[ "$exports" = "$want" ] || bad "exports are [$exports], want [$want]"

needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
libc=bionic
grep -qx 'libc.so.6' <<<"$needed" && libc=glibc
# A cross build against glibc (the stand-in for the NDK on Linux) may also
# need glibc's own loader, which holds a few of its symbols; bionic has them
# in libc.so. The host x86-64 build needs no loader.
for n in $needed; do
  case "$n" in
    libc.so|libc.so.6|libdl.so|libdl.so.2) ;;
    "$loader") [ "$abi" != x86_64 ] || bad "needs $n" ;;
    *) bad "needs $n" ;;
  esac
done

while read -r align; do
  [ $((align)) -ge 16384 ] || bad "PT_LOAD alignment $align is below 16 KiB"
done < <(readelf -lW "$lib" | awk '$1=="LOAD"{print $NF}')

readelf -lW "$lib" | grep -q 'GNU_RELRO' || bad "no RELRO segment"
readelf -dW "$lib" | grep -q 'BIND_NOW\|Flags:.*NOW' || bad "not linked with -z now"
readelf -lW "$lib" | awk '$1=="GNU_STACK"{print $7}' | grep -q E && bad "executable stack"
readelf -lW "$lib" | grep -q '^ *TLS ' && bad "has a thread-local storage segment"
readelf -dW "$lib" | grep -q 'TEXTREL' && bad "has text relocations"

# Section headers as "name type address offset size ...", whatever the width
# of the "[ N]" index before them.
sections() { readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] //p'; }

# The toolchain's start files contribute one entry to each array (4 bytes on
# 32-bit ABIs, 8 on 64-bit ones); ours add none.
for sec in .init_array .fini_array .preinit_array; do
  hex=$(sections "$lib" | awk -v s="$sec" '$1==s{print $5}')
  [ -z "$hex" ] || [ $((16#$hex)) -le "$entry_size" ] || bad "$sec holds $((16#$hex / entry_size)) entries"
done
# Each of our objects, one by one: none may bring an initialiser, a finaliser
# or thread-local data. An object that cannot be read fails the check.
[ $# -gt 0 ] || bad "no object files given"
for obj in "$@"; do
  if ! headers=$(sections "$obj" 2>&1) || [ -z "$headers" ]; then
    bad "cannot read the sections of [$obj]"
    continue
  fi
  secs=$(awk '{print $1}' <<<"$headers" | grep -E '^\.(init_array|fini_array|ctors|dtors|tdata|tbss|preinit_array|init$)' || true)
  [ -z "$secs" ] || bad "$(basename "$obj") has $(echo $secs)"
done

if [ "$abi" = armv7-a ]; then
  # e_flags: EF_ARM_ABI_FLOAT_SOFT is 0x200, EF_ARM_ABI_FLOAT_HARD 0x400.
  eflags=$(readelf -hW "$lib" | sed -n 's/^ *Flags: *\(0x[0-9a-fA-F]*\).*/\1/p')
  case $(( ${eflags:-0} & 0x600 )) in 512) float=soft ;; 1024) float=hard ;; *) float=unmarked ;; esac
  want_float=soft
  [ "$libc" = glibc ] && want_float=hard
  [ "$float" = "$want_float" ] || bad "float ABI is $float ($eflags), $libc wants $want_float-float"
fi

lists=("$allowlist" "${allowlist%.txt}.$abi.txt")
[ "$libc" = glibc ] && lists+=("${allowlist%.txt}.glibc.txt")
allowed=$(cat "${lists[@]}" 2>/dev/null | grep -v '^#' | grep -v '^$' | sort -u)
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
extra=$(comm -23 <(echo "$imports") <(echo "$allowed"))
[ -z "$extra" ] || bad "imports outside the allowlist: $(echo $extra)"

if [ "$build_type" = Release ] || [ "$build_type" = MinSizeRel ]; then
  readelf -SW "$lib" | grep -q '\.symtab' && bad "release build is not stripped"
  # Apps ship the library: the stripped release object stays within 96 KiB.
  size=$(stat -c %s "$lib")
  [ "$size" -le 98304 ] || bad "the stripped release object is $size bytes, over 96 KiB"
fi

[ $fail -eq 0 ] && echo "artifact check passed ($abi): $(stat -c %s "$lib") bytes, imports: $(echo $imports)"
exit $fail
