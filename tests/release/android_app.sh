#!/usr/bin/env bash
# Builds a small app from the release's AAR with Debian's Android tools, as an
# app team's release build would, and checks what a device would load:
#  1. the app class (apk/src) compiled against the AAR's classes.jar;
#  2. shrunk, optimised and renamed by ProGuard with the app's rules
#     (apk/app.pro) and the AAR's proguard.txt; a control run without
#     proguard.txt must lose the host class's or the natives' names;
#  3. a dex assembled by smali from the shrunk classes (apk/class_to_smali.py:
#     Debian has no d8 or dx);
#  4. an APK packed by aapt with every object stored, aligned by
#     scripts/zip_align.py (16 KiB for the objects), signed by apksigner with a
#     throwaway key made here, and verified by apksigner and zipalign -c;
#  5. in the signed APK: every object stored, 16 KiB-aligned and equal to the
#     release's lib/<abi>/ object, and dexdump's native methods of the dex,
#     as JNI names, equal to each object's exports.
# Nothing here runs the dex: there is no device or ART on the machine.
# Usage: android_app.sh DIST SCRATCH   (DIST: a release's dist/<version>/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dist=$(cd "$1" && pwd) scratch=$(mkdir -p "$2" && cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in aapt apksigner zipalign proguard smali dexdump keytool javac; do
  command -v "$tool" >/dev/null || fail "no $tool (scripts/deps/android.list names its package)"
done
framework=/usr/share/android-framework-res/framework-res.apk
[ -r "$framework" ] || fail "no $framework (Debian's android-framework-res)"

rm -rf "$scratch"
mkdir -p "$scratch/aar" "$scratch/classes"
(cd "$scratch/aar" && unzip -q "$(ls "$dist"/*.aar)")
aar=$scratch/aar
abis=$(cd "$aar/jni" && ls)

# ---- 1. compile
javac --release 8 -Xlint:-options -d "$scratch/classes" -cp "$aar/classes.jar" \
  "$here/apk/src/com/example/signedlinkapp/LinkMaker.java"

# ---- 2. shrink and rename (and the control run without the library's rule)
mkdir -p "$scratch/platform"
javac --release 8 -Xlint:-options -d "$scratch/platform" "$here"/apk/platform/java/lang/*.java
shrink() {  # shrink OUT.jar [RULES...]
  local out=$1
  shift
  proguard -injars "$scratch/classes" -injars "$aar/classes.jar(!META-INF/**)" -outjars "$out" \
    -libraryjars "$scratch/platform" \
    -include "$here/apk/app.pro" "$@" -printmapping "${out%.jar}.map" >"${out%.jar}.log" 2>&1 ||
    { cat "${out%.jar}.log" >&2; fail "ProGuard failed"; }
}
shrink "$scratch/shrunk.jar" -include "$aar/proguard.txt"
shrink "$scratch/control.jar"

# ---- 3. dex
to_dex() {  # to_dex JAR DEX
  rm -rf "${2%.dex}-smali"
  python3 "$here/apk/class_to_smali.py" "$1" "${2%.dex}-smali"
  smali assemble --api 21 -o "$2" "${2%.dex}-smali"
}
to_dex "$scratch/shrunk.jar" "$scratch/classes.dex"
to_dex "$scratch/control.jar" "$scratch/control.dex"

# JNI names of the native methods in a dex, one per line:
# Java_<class>_<method>, with the JNI escapes for '_' (_1) and '/' (_).
dex_natives() {
  dexdump -d "$1" | awk '
    /Class descriptor/ { c = $4; gsub(/\x27/, "", c); c = substr(c, 2, length(c) - 2) }
    /^      name/ { m = $3; gsub(/\x27/, "", m) }
    /^      access/ && /NATIVE/ { print c " " m }' |
    while read -r cls method; do
      cls=${cls//_/_1} method=${method//_/_1}
      echo "Java_${cls//\//_}_${method}"
    done | sort
}
natives=$(dex_natives "$scratch/classes.dex")
[ -n "$natives" ] || fail "the dex has no native method"
control=$(dex_natives "$scratch/control.dex")
[ -n "$control" ] || fail "the control dex has no native method (ProGuard removed them)"

# ---- 4. package, align, sign, verify
stage=$scratch/apk-files
mkdir -p "$stage"
cp "$scratch/classes.dex" "$stage/"
for abi in $abis; do
  mkdir -p "$stage/lib/$abi"
  cp "$aar/jni/$abi/libsignedlink.so" "$stage/lib/$abi/"
done
aapt package -f -0 so -M "$here/apk/AndroidManifest.xml" -I "$framework" \
  -F "$scratch/app-unaligned.apk" "$stage" >/dev/null
python3 "$root/scripts/zip_align.py" "$scratch/app-unaligned.apk" "$scratch/app-aligned.apk"
# A throwaway key, made for this run and left in the scratch folder.
SIGNEDLINK_KEYSTORE_PASS=$(head -c 18 /dev/urandom | base64)
export SIGNEDLINK_KEYSTORE_PASS
keytool -genkeypair -keystore "$scratch/throwaway.p12" -storetype PKCS12 \
  -storepass:env SIGNEDLINK_KEYSTORE_PASS -alias app -keyalg RSA -keysize 2048 -validity 1 \
  -dname CN=signedlink-release-check >/dev/null 2>&1 || fail "keytool could not make the throwaway key"
apksigner sign --ks "$scratch/throwaway.p12" --ks-pass env:SIGNEDLINK_KEYSTORE_PASS \
  --min-sdk-version 21 --out "$scratch/app.apk" "$scratch/app-aligned.apk"
unset SIGNEDLINK_KEYSTORE_PASS
apksigner verify --min-sdk-version 21 "$scratch/app.apk" || fail "apksigner does not verify the APK"
zipalign -c -p 4 "$scratch/app.apk" || fail "zipalign -c -p 4 refuses the APK"
python3 "$root/scripts/zip_align.py" --check "$scratch/app.apk" >"$scratch/alignment.txt" ||
  { cat "$scratch/alignment.txt"; fail "an entry of the signed APK is not aligned"; }

# ---- 5. what a device loads
python3 - "$scratch/app.apk" "$dist" $abis <<'EOF' || fail "the APK's objects"
import os, sys, zipfile
apk, dist, abis = sys.argv[1], sys.argv[2], sys.argv[3:]
bad = 0
with zipfile.ZipFile(apk) as z, open(apk, "rb") as raw:
    for abi in abis:
        name = "lib/%s/libsignedlink.so" % abi
        info = z.getinfo(name)
        with open(os.path.join(dist, "lib", abi, "libsignedlink.so"), "rb") as f:
            same = z.read(name) == f.read()
        if info.compress_type != zipfile.ZIP_STORED or not same:
            print("FAIL: %s is %s" % (name, "compressed" if same else "not the released object"))
            bad = 1
        # Where the data starts, read from the local header here rather than by zip_align.py.
        raw.seek(info.header_offset + 26)
        name_len, extra_len = int.from_bytes(raw.read(2), "little"), int.from_bytes(raw.read(2), "little")
        start = info.header_offset + 30 + name_len + extra_len
        if start % 16384:
            print("FAIL: %s starts at %d, not at a 16 KiB boundary" % (name, start))
            bad = 1
sys.exit(bad)
EOF
for abi in $abis; do
  exports=$(nm -D --defined-only "$dist/lib/$abi/libsignedlink.so" | awk '{print $3}' | sort)
  [ "$natives" = "$exports" ] ||
    fail "$abi: the dex's natives [$(echo $natives)] are not the object's exports [$(echo $exports)]"
  [ "$control" != "$exports" ] ||
    fail "$abi: without proguard.txt the natives kept their names; the control proves nothing"
done
echo "app: natives in the dex [$(echo $natives)] match the exports of $(echo $abis)"
echo "app: without the AAR's proguard.txt ProGuard renames them to [$(echo $control)]"
echo "app: $(basename "$scratch/app.apk") signed and verified, $(grep -c '\.so ' "$scratch/alignment.txt") objects stored at 16 KiB boundaries"
