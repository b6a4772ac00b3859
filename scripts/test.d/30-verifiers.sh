#!/usr/bin/env bash
# step: Python verifier, and the JVM verifier's own jar
# The C++ opener, the command line, the JVM verifier (with its heap dump check)
# and the shared corpus run in the release ctest suite; this step adds the
# Python verifier's tests (vectors, corpus, settings and lookups, command line,
# 1 MB links, the link of a request, WSGI and ASGI middleware on 127.0.0.1) and
# builds the JVM verifier's jar, which must hold the verifier and nothing of
# the app's host class.
set -euo pipefail
: "${root:?}" "${out:?}"

# Debian's python3 with python3-cryptography and python3-uvicorn (scripts/deps/python.list),
# not a python3 of its own that a PATH may put first
py=/usr/bin/python3; [ -x "$py" ] || py=python3
(cd "$root/server/python/tests" &&
  "$py" -m unittest test_verify test_cli test_request test_serving)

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
