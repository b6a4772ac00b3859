#!/usr/bin/env bash
# Checks the release's signedlink command lines: for each ARCH, the tarball
# signedlink-<v>-linux-<arch>.tar.gz holds exactly bin/signedlink, LICENSE and
# the manual under one folder, owned by root; the program is a static,
# position-independent, stripped ELF file of that processor with a build id,
# no loader and no needed libraries, a non-executable stack and read-only
# relocations. Then it runs (arm64 under qemu-aarch64, with no sysroot: a
# static file needs none): its version is VERSION, --help works, it opens a
# vector and MINTED (a link of the released AAR, key identifier release-kid,
# secret in SIGNEDLINK_SECRET), and the links each command mints open with
# every other one, valid, expired and tampered alike.
#   check_cli.sh ROOT DIST VERSION MINTED ARCH...
set -euo pipefail
root=$1 dist=$2 version=$3 minted=$4
shift 4
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A run_with=([x86_64]="" [arm64]="qemu-aarch64")
declare -A machine=([x86_64]="Advanced Micro Devices X86-64" [arm64]="AArch64")
for arch in "$@"; do
  name=signedlink-$version-linux-$arch
  tgz=$dist/$name.tar.gz
  [ -f "$tgz" ] || fail "no $name.tar.gz in the release"
  listing=$(tar -tvzf "$tgz" | awk '{print $1, $2, $6}' | sort -k3)
  want="drwxr-xr-x 0/0 $name/
drwxr-xr-x 0/0 $name/bin/
-rwxr-xr-x 0/0 $name/bin/signedlink
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/command-line.md"
  [ "$listing" = "$(sort -k3 <<<"$want")" ] || fail "$name.tar.gz holds:
$listing"
  tar -C "$scratch" -xzf "$tgz"
  cmp -s "$scratch/$name/command-line.md" "$root/docs/command-line.md" || fail "$arch: command-line.md differs from docs/"
  exe=$scratch/$name/bin/signedlink
  header=$(readelf -hW "$exe")
  grep -q "Machine: *${machine[$arch]}\$" <<<"$header" || fail "$arch: not a ${machine[$arch]} file"
  grep -q "Type: *DYN" <<<"$header" || fail "$arch: not position-independent"
  segments=$(readelf -lW "$exe")
  ! grep -q INTERP <<<"$segments" || fail "$arch: has a program interpreter (not static)"
  ! readelf -dW "$exe" | grep -q NEEDED || fail "$arch: needs shared libraries"
  grep -q GNU_RELRO <<<"$segments" || fail "$arch: no read-only relocations"
  grep GNU_STACK <<<"$segments" | grep -qv RWE || fail "$arch: executable stack"
  ! readelf -SW "$exe" | grep -q '\.symtab' || fail "$arch: not stripped"
  readelf -nW "$exe" | grep -q "Build ID" || fail "$arch: no build id"
  # shellcheck disable=SC2206 # the emulator is a word or nothing
  cmd=(${run_with[$arch]} "$exe")
  [ "$("${cmd[@]}" --version)" = "signedlink $version" ] || fail "$arch: --version"
  "${cmd[@]}" open --help | grep -q "^usage: signedlink open" || fail "$arch: open --help"
  "${cmd[@]}" open --kid release-kid "$minted" | grep -qF '"id": "tt0133093"' ||
    fail "$arch: the AAR's link does not open"
  SIGNEDLINK_SECRET=secret-1 "${cmd[@]}" open --now 1767225600 --key-label lnkv2 - \
    < <(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["cases"][0]["link"])' "$root/vectors/links.json") \
    >/dev/null || fail "$arch: the first vector does not open"
  # A link of each kind, minted by this command, for the others to open.
  "${cmd[@]}" mint "k-$arch" https://links.example '{"id":"tt1"}' > "$scratch/valid-$arch"
  "${cmd[@]}" mint -- "k-$arch" --dash '{"id":"tt1","ttlSec":-5}' > "$scratch/expired-$arch"
  sed 's/\(.\)$/\1x/' "$scratch/valid-$arch" > "$scratch/tampered-$arch"
done
others=$(printf 'linux-%s ' "$@")
for arch in "$@"; do
  # shellcheck disable=SC2206
  cmd=(${run_with[$arch]} "$scratch/signedlink-$version-linux-$arch/bin/signedlink")
  for from in "$@"; do
    for kind_status in valid:0 expired:3 tampered:1; do
      set +e
      "${cmd[@]}" open - < "$scratch/${kind_status%%:*}-$from" >/dev/null 2>&1
      got=$?
      set -e
      [ "$got" = "${kind_status##*:}" ] || fail "$arch opens the $from ${kind_status%%:*} link with status $got"
    done
  done
  echo "signedlink for linux-$arch: static, $(stat -c %s "$scratch/signedlink-$version-linux-$arch/bin/signedlink") bytes, opens the AAR's link, a vector and the links of ${others% }"
done
