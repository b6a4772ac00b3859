#!/usr/bin/env bash
# Runs the JVM verifier's HTTP tests against its built jar: the link of a
# request, the filter for the JDK's HTTP server with real requests from Java's
# HttpClient on 127.0.0.1, the example server, and the servlet filter in a
# stand-in container. The tests need Java 11 (HttpClient); the jar is Java 8.
#   server/java/test-http.sh JAR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jar=${1:?usage: test-http.sh JAR}
servlet_api=${SERVLET_API_JAR:-/usr/share/java/jakarta-servlet-api.jar}
[ -f "$servlet_api" ] || { echo "no Jakarta Servlet API at $servlet_api (Debian: libjakarta-servlet-api-java)" >&2; exit 1; }
classes=$(dirname "$jar")/http-test-classes
rm -rf "$classes"
javac --release 11 -Xlint:all -encoding UTF-8 -cp "$jar:$servlet_api" -d "$classes" \
  "$root"/java/test/com/velmoratsdk/{TestCases,MiniJson,ReferenceMinter}.java \
  $(find "$here/httptest" "$here/examples" -name '*.java')
for t in SignedLinkHttpTest SignedLinkServletFilterTest; do
  timeout 300 java -cp "$jar:$servlet_api:$classes" "com.velmoratsdk.$t"
done
