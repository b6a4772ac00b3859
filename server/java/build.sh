#!/usr/bin/env bash
# Builds the server's link verifier as a jar of its own, for Java 8 and later:
# the package com.velmoratsdk.verifier (module name com.velmoratsdk.verifier),
# nothing of the app's host class. When the Jakarta Servlet API is found
# (SERVLET_API_JAR, or Debian's libjakarta-servlet-api-java), the optional
# servlet filter in servlet/ is compiled against it and goes in too; the rest
# of the jar never needs it. Output: OUT (default build/server-java)/signedlink-verifier.jar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${OUT:-$root/build/server-java}
servlet_api=${SERVLET_API_JAR:-/usr/share/java/jakarta-servlet-api.jar}
rm -rf "$out/classes"
mkdir -p "$out/classes/META-INF"
sources=$(find "$here/src" -name '*.java')
if [ -f "$servlet_api" ]; then
  sources="$sources $(find "$here/servlet" -name '*.java')"
fi
# shellcheck disable=SC2086 # one word per source file
javac --release 8 -Xlint:all -Xlint:-options -Werror -encoding UTF-8 -cp "$servlet_api" \
  -d "$out/classes" $sources
printf 'Manifest-Version: 1.0\r\nAutomatic-Module-Name: com.velmoratsdk.verifier\r\n\r\n' \
  > "$out/MANIFEST.MF"
jar --create --file "$out/signedlink-verifier.jar" --manifest "$out/MANIFEST.MF" \
  -C "$out/classes" com
echo "$out/signedlink-verifier.jar"
