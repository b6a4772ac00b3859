#!/usr/bin/env bash
# Times the JVM verifier on the "defaults" link beside the same crypto through
# plain JCA (server/java/bench/com/velmoratsdk/VerifyBench.java), one JSON line
# per figure. Needs Java 11 to run the benchmark; the jar is Java 8.
#   server/java/bench/run.sh [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${OUT:-$root/build/server-java}
jar=$(OUT="$out" bash "$root/server/java/build.sh")
classes=$out/bench-classes
rm -rf "$classes"
javac --release 11 -encoding UTF-8 -cp "$jar" -d "$classes" \
  "$root/java/test/com/velmoratsdk/MiniJson.java" "$here/com/velmoratsdk/VerifyBench.java"
java -cp "$jar:$classes" com.velmoratsdk.VerifyBench "$root/vectors/links.json" "${1:-15}"
