#!/usr/bin/env bash
# Builds the server's link verifier as a jar of its own, for Java 8 and later:
# com.velmoratsdk.SignedLinkVerifier and com.velmoratsdk.KeyResolver, nothing
# of the app's host class. Output: OUT (default build/server-java)/signedlink-verifier.jar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${OUT:-$root/build/server-java}
rm -rf "$out/classes"
mkdir -p "$out/classes"
javac --release 8 -Xlint:-options -encoding UTF-8 -d "$out/classes" $(find "$here/src" -name '*.java')
jar --create --file "$out/signedlink-verifier.jar" -C "$out/classes" .
echo "$out/signedlink-verifier.jar"
