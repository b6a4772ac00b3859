#!/usr/bin/env bash
# Checks `signedlink info`: the version line, that each primitive runs a
# hardware path exactly when the feature it needs is listed, and that hiding
# every feature names the software paths. Each --expect LINE must also appear
# in the plain output (a cross build's check names the paths its processor
# must run). The command to run follows "--" and may start with an emulator.
#   signedlink_info_check.sh VERSION_FILE [--expect LINE]... -- COMMAND...
set -euo pipefail
version=$(head -n 1 "$1")
shift
expected=()
while [ "$1" != "--" ]; do
  [ "$1" = "--expect" ] || { echo "unknown argument $1" >&2; exit 2; }
  expected+=("$2")
  shift 2
done
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

out=$("$@" info)
echo "$out"
[ "$(sed -n 1p <<<"$out")" = "signedlink $version" ] || fail "first line is not 'signedlink $version'"
features=" $(sed -n 's/^processor features: //p' <<<"$out") "
path_of() { sed -n "s/^$1: //p" <<<"$out"; }
# feature, primitive, its software path
while read -r feature primitive software; do
  path=$(path_of "$primitive")
  [ -n "$path" ] || { fail "no line for $primitive"; continue; }
  if [[ "$features" == *" $feature "* ]]; then
    [ "$path" != "$software" ] || fail "$primitive runs $path although the processor has $feature"
  else
    [ "$path" = "$software" ] || fail "$primitive runs $path without $feature"
  fi
done <<'TABLE'
aes aes bitsliced
clmul ghash masked
sha256 sha256 portable
shuffle base64url portable
TABLE
# The wider base64url path needs both shuffles; without the wider one the
# table above already holds the path to the shuffle.
if [[ "$features" == *" wide-shuffle "* && "$features" == *" shuffle "* ]]; then
  [ "$(path_of base64url)" = avx2 ] || fail "base64url runs $(path_of base64url) although the processor has wide-shuffle"
fi
# The one-pass AES-GCM seal runs beside the AES-NI and PCLMULQDQ paths, and
# only there; elsewhere the two paths' own steps (the separate table).
seal=$(path_of "aes-gcm seal")
[ -n "$seal" ] || fail "no line for aes-gcm seal"
if [ "$(path_of aes)" = aes-ni ] && [ "$(path_of ghash)" = clmul ]; then
  [ "$seal" = aes-ni+clmul ] || fail "aes-gcm seal is '$seal' beside aes-ni and clmul"
else
  [ "$seal" = separate ] || fail "aes-gcm seal is '$seal' beside $(path_of aes) and $(path_of ghash)"
fi
# The three-block compression of the keyed set-ups: named on every path,
# one block after another on the portable one.
x3=$(path_of "sha256 x3")
[ -n "$x3" ] || fail "no line for sha256 x3"
if [ "$(path_of sha256)" = portable ] && [ "$x3" != "in turn" ]; then fail "portable sha256 x3 is '$x3'"; fi
# ChaCha20: the eight-block path exactly when the processor has the wide
# rotate; otherwise the path the build always has (SSE2, NEON or portable,
# which the cross builds' --expect lines name).
chacha20=$(path_of chacha20)
[ -n "$chacha20" ] || fail "no line for chacha20"
if [[ "$features" == *" wide-rotate "* ]]; then
  [ "$chacha20" = avx512vl ] || fail "chacha20 runs $chacha20 although the processor has wide-rotate"
else
  [ "$chacha20" != avx512vl ] || fail "chacha20 runs avx512vl without wide-rotate"
fi
for line in "${expected[@]}"; do
  grep -qxF "$line" <<<"$out" || fail "expected the line '$line'"
done

hidden=$("$@" info --hide-cpu all)
# The ChaCha20 line names the build's own path, the same as without hiding
# when the processor has no wide rotate.
hidden_chacha20=$(sed -n 's/^chacha20: //p' <<<"$hidden")
case "$hidden_chacha20" in
  sse2 | neon | portable) ;;
  *) fail "with every feature hidden, chacha20 runs '$hidden_chacha20'" ;;
esac
hidden=$(grep -v '^chacha20: ' <<<"$hidden")
want="signedlink $version
processor features: none
aes: bitsliced
ghash: masked
aes-gcm seal: separate
sha256: portable
sha256 x3: in turn
base64url: portable"
[ "$hidden" = "$want" ] || fail "with every feature hidden: got
$hidden"
if "$@" info --hide-cpu nonsense >/dev/null 2>&1; then fail "an unknown feature name was accepted"; fi

[ "$failures" -eq 0 ] || exit 1
echo "signedlink info: ok"
