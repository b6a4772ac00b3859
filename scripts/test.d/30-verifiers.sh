#!/usr/bin/env bash
# step: Python verifier, and the JVM verifier's own jar
# The C++ opener, the command line, the JVM verifier (with its heap dump check)
# and the shared corpus run in the release ctest suite; this step adds the
# Python verifier's tests (vectors, corpus, command line, 1 MB links) and
# builds the JVM verifier's jar, which must hold the verifier and nothing of
# the app's host class.
set -euo pipefail
: "${root:?}" "${out:?}"

python3 "$root/server/python/signedlink_verifier_test.py"

jar=$(OUT="$out/server-java" bash "$root/server/java/build.sh")
classes=$(jar tf "$jar" | grep '\.class$' | sort)
echo "$classes" | grep -qx 'com/velmoratsdk/verifier/SignedLinkVerifier.class'
if echo "$classes" | grep -qv '^com/velmoratsdk/verifier/'; then
  echo "the verifier jar holds classes outside com.velmoratsdk.verifier" >&2
  exit 1
fi
echo "verifier jar: $jar ($(echo "$classes" | wc -l) classes)"
# The JVM verifier's HTTP tests (filter, example server, HttpClient's column
# of the request table, servlet filter) run against that jar.
bash "$root/server/java/test-http.sh" "$jar"
