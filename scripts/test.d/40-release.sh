#!/usr/bin/env bash
# step: release artifacts: reproducible from two checkouts, laid out, installable, one version
#
# Copies the checkout (tracked and new files, as the working tree has them) to
# two folders of different names and depths, runs scripts/release in each for
# x86_64 and every cross-built ABI (those whose cross toolchain is here), and
# requires the same bytes for every artifact. Then, from the first release: the
# folder's contents, the AAR's layout, the symbols zip and the Maven folder
# (tests/release/check_release.py); the artifact check of every object; Debian's
# Gradle, offline, resolving both artifacts from the Maven folder and building
# and running a class against them (tests/release/gradle); an app built from
# the AAR, shrunk, packed, aligned and signed (tests/release/android_app.sh); the
# AAR's classes.jar and x86_64 object in a JVM, minting a link that the
# released JVM verifier opens; the npm tarball installed into a scratch folder,
# the wheel into a scratch venv and the Go module archive fetched through a
# module proxy folder, each verifying a vector and the minted link (offline,
# nothing from a registry); and every version the release carries against
# VERSION.
set -euo pipefail
root=${root:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${out:-$root/build}
jobs=${jobs:-4}
version=$(head -n 1 "$root/VERSION")
scratch=$out/release-check
chmod -R u+w "$scratch" 2>/dev/null || true  # the Go module cache is read-only
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every Android ABI whose cross toolchain is here (all four on a machine with
# scripts/deps/cross.list installed).
abis="x86_64"
for pair in aarch64-linux-gnu:arm64-v8a arm-linux-gnueabihf:armeabi-v7a i686-linux-gnu:x86; do
  if [ -f "$root/cmake/toolchains/${pair%%:*}.cmake" ] && command -v "${pair%%:*}-gcc" >/dev/null; then
    abis="$abis ${pair##*:}"
  fi
done
[ "$abis" != x86_64 ] || echo "note: no cross toolchain here, the release check covers x86_64 only"

# ---- two checkouts, two releases, the same bytes
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
export SOURCE_DATE_EPOCH
copies=("$scratch/one/signedlink" "$scratch/a-second-copy/deeper/signedlink")
for c in "${copies[@]}"; do
  mkdir -p "$c"
  (cd "$root" && git ls-files -z -co --exclude-standard | xargs -0 -I{} sh -c '[ -f "$1" ] && printf "%s\0" "$1"' _ {} |
    tar --null -T - -cf -) | tar -C "$c" -xf -
  echo "release in $c"
  (cd "$c" && SIGNEDLINK_RELEASE_ABIS="$abis" JOBS=$jobs bash scripts/release >/dev/null)
done
dist=${copies[0]}/dist/$version
dist2=${copies[1]}/dist/$version
work_node=${copies[0]}/build/release-work/node
if ! diff "$dist/SHA256SUMS" "$dist2/SHA256SUMS"; then
  fail "the two releases differ (above: SHA256SUMS of ${copies[0]} and ${copies[1]})"
fi
echo "reproducible: $(wc -l < "$dist/SHA256SUMS") artifacts with the same bytes from both checkouts ($abis)"

# ---- contents and layout
python3 "$root/tests/release/check_release.py" "$dist" "$version" $abis
for abi in $abis; do
  bash "$root/tests/artifact/check_artifact.sh" "$dist/lib/$abi/libsignedlink.so" Release \
    "$root/tests/artifact/allowed_imports.txt" \
    $(find "${copies[0]}/build/release-work/so-$abi" -path '*/CMakeFiles/*' -name '*.o' -not -path '*/CompilerId*')
done

# ---- the Maven folder in Debian's Gradle, offline, in a scratch project
command -v gradle >/dev/null || fail "no gradle (Debian's gradle, in scripts/deps/android.list)"
gradle_dir=$scratch/gradle
cp -r "$root/tests/release/gradle" "$gradle_dir"
SIGNEDLINK_SECRET=$(head -c 24 /dev/urandom | base64) GRADLE_USER_HOME=$scratch/gradle-home \
  gradle --offline --no-daemon --quiet -p "$gradle_dir" -PsignedlinkRepo="$dist/maven" \
  -PsignedlinkVersion="$version" checkRelease > "$scratch/gradle.log" 2>&1 ||
  { cat "$scratch/gradle.log"; fail "Gradle could not build against the Maven folder"; }
grep -E '^(resolved|gradle check)' "$scratch/gradle.log"
for want in "resolved com.velmoratsdk:signedlink:$version aar signedlink-$version.aar" \
  "resolved com.velmoratsdk:signedlink-verifier:$version jar signedlink-verifier-$version.jar" \
  "gradle check: ok $version"; do
  grep -qxF "$want" "$scratch/gradle.log" || fail "Gradle's run lacks the line [$want]"
done

# ---- an app from the AAR: shrunk, dexed, packed, aligned, signed, its natives
# matched against every object's exports
python3 "$root/tests/release/zip_align_test.py"
bash "$root/tests/release/android_app.sh" "$dist" "$scratch/app"

# ---- the AAR in a JVM, with the released verifier jar
jvm=$scratch/jvm
mkdir -p "$jvm/aar" "$jvm/classes"
(cd "$jvm/aar" && unzip -q "$dist"/*.aar)
verifier_jar=$dist/signedlink-verifier-$version.jar
javac --release 8 -Xlint:-options -d "$jvm/classes" -cp "$jvm/aar/classes.jar:$verifier_jar" \
  "$root/tests/release/ReleaseCheck.java"
SIGNEDLINK_SECRET=$(head -c 24 /dev/urandom | base64)
export SIGNEDLINK_SECRET
java_out=$(java -Xcheck:jni -cp "$jvm/aar/classes.jar:$verifier_jar:$jvm/classes" \
  -Djava.library.path="$jvm/aar/jni/x86_64" ReleaseCheck)
native_version=$(sed -n 's/^version //p' <<<"$java_out")
minted=$(sed -n 's/^link //p' <<<"$java_out")
[ -n "$minted" ] || fail "no link from the JVM"
echo "jvm: minted with the AAR's classes.jar and x86_64 object, opened with the released jar"

# ---- the Python wheel in a scratch venv (Debian's python, whose site packages
# hold python3-cryptography; nothing comes from a registry)
wheel=$(ls "$dist"/*.whl)
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install -q --no-index --no-deps --disable-pip-version-check "$wheel"
module=$(python3 -c 'import sys, zipfile; print(next(n.split("/")[0] for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.count("/") == 1 and n.endswith("/__init__.py")))' "$wheel")
python_version=$(cd "$scratch" && "$scratch/venv/bin/python" - "$root/vectors/links.json" "$minted" <<EOF
import importlib.metadata, json, os, sys, time
import $module as v
case = json.load(open(sys.argv[1]))["cases"][0]
got = v.verify_link(case["link"], case["secret"], now_seconds=case["now"])
assert [got.kid, got.expires_at, got.claims_json] == [case["kid"], case["expires_at"], case["claims_json"]], got
claims = v.verify_link(sys.argv[2], os.environ["SIGNEDLINK_SECRET"], expected_kid="release-kid").claims_json
assert '"id":"tt0133093"' in claims, claims
assert os.path.dirname(v.__file__).startswith(sys.prefix), v.__file__
assert os.path.exists(os.path.join(os.path.dirname(v.__file__), "py.typed")), "no py.typed"
print(importlib.metadata.version("signedlink-verifier"))
EOF
)
"$scratch/venv/bin/signedlink-verify" --kid release-kid "$minted" | grep -qF '"id": "tt0133093"' ||
  fail "the wheel's signedlink-verify command does not open the minted link"
echo "python: the wheel's module $module and its signedlink-verify command verify a vector and the minted link"

# ---- the npm tarball in a scratch folder
node_version=""
tgz=$(ls "$dist"/*.tgz 2>/dev/null || true)
if [ -n "$tgz" ]; then
  mkdir -p "$scratch/npm"
  pkg=$(tar -xOzf "$tgz" package/package.json | python3 -c 'import json, sys; print(json.load(sys.stdin)["name"])')
  if command -v npm >/dev/null; then
    # npm itself installs the tarball, and would pack the same files.
    (cd "$scratch/npm" && npm_config_cache=$scratch/npm-cache npm_config_update_notifier=false \
      npm install -q --offline --no-audit --no-fund --ignore-scripts "$tgz" >/dev/null)
    ours=$(tar -tzf "$tgz" | sed 's|^package/||' | sort)
    theirs=$(cd "$work_node" && npm_config_cache=$scratch/npm-cache npm_config_update_notifier=false \
      npm pack --dry-run --json --offline 2>/dev/null |
      python3 -c 'import json, sys; print("\n".join(sorted(f["path"] for f in json.load(sys.stdin)[0]["files"])))')
    [ "$ours" = "$theirs" ] || fail "the npm tarball's files differ from what npm packs: $(diff <(echo "$ours") <(echo "$theirs") | tr '\n' ' ')"
  else
    # What npm install does for a package without dependencies or install scripts.
    mkdir -p "$scratch/npm/node_modules/$pkg"
    tar -xzf "$tgz" -C "$scratch/npm/node_modules/$pkg" --strip-components=1
  fi
  node_version=$(cd "$scratch/npm" && node - "$pkg" "$root/vectors/links.json" "$minted" <<'EOF'
const [pkg, vectors, minted] = process.argv.slice(2);
const { SignedLinkVerifier } = require(pkg);
const fs = require("fs");
const c = JSON.parse(fs.readFileSync(vectors, "utf8")).cases[0];
const r = new SignedLinkVerifier().verify(c.link, c.secret, BigInt(c.now));
if (!r.valid || r.claimsJson !== c.claims_json) throw new Error("vector: " + r);
const m = new SignedLinkVerifier({ expectedKeyId: "release-kid" }).verify(minted, process.env.SIGNEDLINK_SECRET);
if (!m.valid) throw new Error("minted link: " + m);
console.log(require(pkg + "/package.json").version);
EOF
)
  echo "node: the tarball $(basename "$tgz") verifies a vector and the minted link"
fi

# ---- the Go module archive, fetched through a module proxy folder, and taken in
# with a replace directive from its unpacked folder (the README's two ways, with
# a fresh module cache each; only this module skips the checksum database)
gozip=$(ls "$dist"/*-go-v*.zip 2>/dev/null || true)
if [ -n "$gozip" ]; then
  module=$(sed -n 's/^module[[:space:]]*\([^[:space:]]*\).*/\1/p' "${gozip%.zip}.mod")
  [ "${module##*/}" = signedlink ] || { echo "go: the module path $module does not end in the package name signedlink" >&2; exit 1; }
  proxy=$scratch/goproxy/$module/@v
  mkdir -p "$proxy" "$scratch/gouse" "$scratch/goreplace"
  cp "$gozip" "$proxy/v$version.zip"
  cp "${gozip%.zip}.mod" "$proxy/v$version.mod"
  printf '{"Version":"v%s"}\n' "$version" > "$proxy/v$version.info"
  echo "v$version" > "$proxy/list"
  cp "$root/tests/release/gocheck/main.go" "$scratch/gouse/"
  printf 'module gocheck\n\ngo 1.19\n\nrequire %s v%s\n' "$module" "$version" > "$scratch/gouse/go.mod"
  (cd "$scratch/gouse" && GOPROXY=file://$scratch/goproxy GONOSUMDB=$module GOFLAGS="-mod=mod -modcacherw" GOTOOLCHAIN=local \
    GOCACHE=$scratch/go/cache GOPATH=$scratch/go/path go run . "$root/vectors/links.json" "$minted")
  echo "go: the module archive, through a module proxy folder, verifies a vector and the minted link"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$gozip" "$scratch/gounpacked"
  cp "$root/tests/release/gocheck/main.go" "$scratch/goreplace/"
  printf 'module gocheck\n\ngo 1.19\n\nrequire %s v%s\n\nreplace %s => %s\n' "$module" "$version" "$module" \
    "$scratch/gounpacked/$module@v$version" > "$scratch/goreplace/go.mod"
  (cd "$scratch/goreplace" && GOPROXY=off GOFLAGS=-mod=mod GOTOOLCHAIN=local \
    GOCACHE=$scratch/go/cache GOPATH=$scratch/go/path2 go run . "$root/vectors/links.json" "$minted")
  echo "go: the unpacked module archive, through a replace directive and no proxy, verifies a vector and the minted link"
fi

# ---- one version
check_version() { [ "$2" = "$version" ] || fail "$1 says '$2', VERSION says '$version'"; }
check_version "nativeVersion in the JVM" "$native_version"
check_version "the installed Python package" "$python_version"
[ -z "$tgz" ] || check_version "the installed npm package" "$node_version"
[ ! -f "$root/server/node/package.json" ] ||
  check_version "server/node/package.json" "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$root/server/node/package.json")"
# The test command's release build made the command-line tool.
cli=""
for d in test-release release; do
  [ -x "$out/$d/tools/signedlink/signedlink" ] && { cli=$out/$d/tools/signedlink/signedlink; break; }
done
if [ -n "$cli" ]; then
  check_version "signedlink info" "$("$cli" info | sed -n '1s/^signedlink //p')"
else
  echo "note: no signedlink tool built under $out, its version is not checked"
fi
echo "one version: $version in the library, the jars, the AAR, the wheel${tgz:+, the npm package}${cli:+, signedlink info}"
