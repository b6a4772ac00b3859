#!/usr/bin/env python3
"""Checks the contents of a release folder (scripts/release's dist/<version>/): SHA256SUMS covers
every file and matches, the AAR holds exactly the Android library's entries with the released
objects, each stripped object has the build id of its twin with symbols (native-debug-symbols.zip
holds the same twins), the Maven folder lays out both JVM artifacts with their metadata and
digests, and every archive says the release version.

Usage: check_release.py DIST VERSION ABI...   Prints one line per failure; exits 1 on any.
"""

import base64
import glob
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import zipfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def manifest_version(jar):
    lines = jar.read("META-INF/MANIFEST.MF").decode().splitlines()
    return next((l.split(": ", 1)[1] for l in lines if l.startswith("Implementation-Version: ")), None)


def class_major(data):
    """class_major gives a class file's major version (52 is Java 8, which D8 and old JVMs read)."""
    return int.from_bytes(data[6:8], "big")


def build_id(path):
    notes = subprocess.run(["readelf", "-n", path], capture_output=True, text=True, check=True).stdout
    return next((l.split(":", 1)[1].strip() for l in notes.splitlines() if "Build ID" in l), None)


def section_names(path):
    out = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=True).stdout
    return {w for l in out.splitlines() for w in l.split() if w.startswith(".")}


def check_sums(dist):
    listed = {}
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    present = {os.path.relpath(p, dist) for p in glob.glob(dist + "/**", recursive=True)
               if os.path.isfile(p) and not p.endswith("/SHA256SUMS")}
    check(set(listed) == present, "SHA256SUMS lists %s, the folder has %s" % (sorted(listed), sorted(present)))
    for name, digest in listed.items():
        with open(os.path.join(dist, name), "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == digest, "SHA256SUMS: %s differs" % name)


def check_objects(dist, abis):
    for abi in abis:
        stripped = os.path.join(dist, "lib", abi, "libsignedlink.so")
        full = os.path.join(dist, "symbols", abi, "libsignedlink.so")
        if not (os.path.exists(stripped) and os.path.exists(full)):
            check(False, "%s: no stripped object or no twin with symbols" % abi)
            continue
        check(build_id(stripped) is not None and build_id(stripped) == build_id(full),
              "%s: the stripped object and its twin have different build ids" % abi)
        check(".symtab" not in section_names(stripped), "%s: lib/ object is not stripped" % abi)
        check({".symtab", ".debug_info"} <= section_names(full), "%s: symbols/ object lacks symbols" % abi)


def check_aar(dist, version, abis):
    aars = glob.glob(os.path.join(dist, "*.aar"))
    check(len(aars) == 1, "one AAR, found %s" % aars)
    if len(aars) != 1:
        return
    with zipfile.ZipFile(aars[0]) as aar:
        names = set(aar.namelist())
        want = {"AndroidManifest.xml", "classes.jar", "R.txt", "proguard.txt", "META-INF/LICENSE"}
        want |= {"jni/%s/libsignedlink.so" % a for a in abis}
        check(names == want, "AAR entries %s, want %s" % (sorted(names), sorted(want)))
        if "proguard.txt" in names:
            rule = aar.read("proguard.txt").decode()
            check("com.velmoratsdk.SignedLink" in rule and "nativeMint" in rule and "nativeVersion" in rule,
                  "proguard.txt does not keep the host class's native methods")
        for a in abis:
            with open(os.path.join(dist, "lib", a, "libsignedlink.so"), "rb") as f:
                check(aar.read("jni/%s/libsignedlink.so" % a) == f.read(), "AAR jni/%s differs from lib/%s" % (a, a))
        m = aar.read("AndroidManifest.xml").decode()
        check('package="com.velmoratsdk.signedlink"' in m and 'android:minSdkVersion="21"' in m,
              "AndroidManifest.xml: package or minimum SDK")
        check(aar.getinfo("classes.jar").compress_type == zipfile.ZIP_STORED, "classes.jar is compressed twice")
        with zipfile.ZipFile(io.BytesIO(aar.read("classes.jar"))) as jar:
            check(sorted(jar.namelist()) == ["META-INF/LICENSE", "META-INF/MANIFEST.MF",
                                             "com/velmoratsdk/SignedLink.class"],
                  "classes.jar holds %s" % jar.namelist())
            check(manifest_version(jar) == version, "classes.jar version %s" % manifest_version(jar))
            check(class_major(jar.read("com/velmoratsdk/SignedLink.class")) == 52, "classes.jar is not Java 8 bytecode")
    print("aar: " + os.path.basename(aars[0]))


def check_packages(dist, version):
    jars = {n: os.path.join(dist, "signedlink-verifier-%s%s.jar" % (version, n)) for n in ("", "-sources")}
    for kind, path in jars.items():
        with zipfile.ZipFile(path) as jar:
            names = jar.namelist()
            check(manifest_version(jar) == version, "verifier%s jar version %s" % (kind, manifest_version(jar)))
            check("com/velmoratsdk/verifier/SignedLinkVerifier" + (".java" if kind else ".class") in names,
                  "verifier%s jar lacks SignedLinkVerifier" % kind)
            check(all(n.startswith(("META-INF/", "com/velmoratsdk/verifier/")) or n.endswith("/") for n in names),
                  "the verifier%s jar holds files outside com.velmoratsdk.verifier" % kind)
            check(b"Automatic-Module-Name: com.velmoratsdk.verifier\r\n" in jar.read("META-INF/MANIFEST.MF"),
                  "the verifier%s jar has no Automatic-Module-Name" % kind)
            if not kind:
                check(all(class_major(jar.read(n)) == 52 for n in names if n.endswith(".class")),
                      "the verifier jar is not Java 8 bytecode")
    for tgz in glob.glob(os.path.join(dist, "*.tgz")):
        with tarfile.open(tgz) as t:
            pkg = json.load(t.extractfile("package/package.json"))
            check(pkg["version"] == version, "npm package version %s" % pkg["version"])
            check("package/LICENSE" in t.getnames(), "npm package has no LICENSE")
    for whl in glob.glob(os.path.join(dist, "*.whl")):
        with zipfile.ZipFile(whl) as w:
            meta = next(n for n in w.namelist() if n.endswith(".dist-info/METADATA"))
            check("\nVersion: %s\n" % version in w.read(meta).decode(), "wheel METADATA version")
            record = meta.replace("METADATA", "RECORD")
            rows = [l.split(",") for l in w.read(record).decode().splitlines()]
            check({r[0] for r in rows} == set(w.namelist()), "wheel RECORD does not list every file")
            for name, digest, size in rows:
                if name != record:
                    data = w.read(name)
                    want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                    check(digest == "sha256=" + want and size == str(len(data)), "wheel RECORD: " + name)
    for z in glob.glob(os.path.join(dist, "*-go-v*.zip")):
        with zipfile.ZipFile(z) as m:
            mark = "@v%s/" % version
            roots = {n.split(mark, 1)[0] + mark if mark in n else n for n in m.namelist()}
            check(len(roots) == 1, "Go archive entries not under one module@version folder: %s" % roots)
            check({r + "go.mod" for r in roots} <= set(m.namelist()), "Go archive has no go.mod")


def check_symbols_zip(dist, abis):
    """The store upload's symbols: <abi>/libsignedlink.so for each ABI, the unstripped objects."""
    with zipfile.ZipFile(os.path.join(dist, "native-debug-symbols.zip")) as z:
        want = {"%s/libsignedlink.so" % a for a in abis}
        check(set(z.namelist()) == want, "native-debug-symbols.zip holds %s, want %s" % (z.namelist(), sorted(want)))
        for a in sorted(want & set(z.namelist())):
            with open(os.path.join(dist, "symbols", a), "rb") as f:
                check(z.read(a) == f.read(), "native-debug-symbols.zip: %s is not symbols/%s" % (a, a))


MAVEN_SUMS = ("md5", "sha1", "sha256", "sha512")


def check_maven(dist, version):
    """The Maven folder: for each artifact its files, POM, module metadata whose records match the
    files, a digest file of each algorithm beside every file, and LICENSE in every jar."""
    repo = os.path.join(dist, "maven")
    artifacts = {"signedlink": ("aar", glob.glob(os.path.join(dist, "*.aar"))),
                 "signedlink-verifier": ("jar", [os.path.join(dist, "signedlink-verifier-%s.jar" % version)])}
    for artifact, (packaging, originals) in artifacts.items():
        folder = os.path.join(repo, "com", "velmoratsdk", artifact, version)
        base = os.path.join(folder, "%s-%s" % (artifact, version))
        main = "%s.%s" % (base, packaging)
        files = [main, base + "-sources.jar", base + "-javadoc.jar", base + ".pom", base + ".module",
                 os.path.join(repo, "com", "velmoratsdk", artifact, "maven-metadata.xml")]
        if not all(os.path.isfile(f) for f in files):
            check(False, "maven: %s lacks %s" % (artifact, [os.path.basename(f) for f in files if not os.path.isfile(f)]))
            continue
        with open(main, "rb") as f, open(originals[0], "rb") as g:
            check(f.read() == g.read(), "maven: %s is not the released %s" % (os.path.basename(main), packaging))
        for f in files:
            with open(f, "rb") as h:
                data = h.read()
            for algo in MAVEN_SUMS:
                try:
                    with open("%s.%s" % (f, algo)) as h:
                        ok = h.read().strip() == hashlib.new(algo, data).hexdigest()
                except OSError:
                    ok = False
                check(ok, "maven: %s.%s is missing or wrong" % (os.path.basename(f), algo))
        with open(base + ".pom") as h:
            pom = h.read()
        for tag in ("<groupId>com.velmoratsdk</groupId>", "<artifactId>%s</artifactId>" % artifact,
                    "<version>%s</version>" % version, "<packaging>%s</packaging>" % packaging, "<licenses>"):
            check(tag in pom, "maven: %s.pom has no %s" % (artifact, tag))
        with open(base + ".module") as h:
            module = json.load(h)
        comp = module.get("component", {})
        check(module.get("formatVersion") == "1.1" and
              (comp.get("group"), comp.get("module"), comp.get("version")) == ("com.velmoratsdk", artifact, version),
              "maven: %s.module names another component: %s" % (artifact, comp))
        usages = set()
        for v in module.get("variants", []):
            attrs = v.get("attributes", {})
            usages.add((attrs.get("org.gradle.category"), attrs.get("org.gradle.usage"), attrs.get("org.gradle.docstype")))
            for rec in v.get("files", []):
                path = os.path.join(folder, rec["url"])
                ok = os.path.isfile(path)
                if ok:
                    with open(path, "rb") as h:
                        data = h.read()
                    ok = rec["size"] == len(data) and all(rec[a] == hashlib.new(a, data).hexdigest() for a in MAVEN_SUMS)
                check(ok, "maven: %s.module's record of %s does not match the file" % (artifact, rec["url"]))
        want = {("library", "java-api", None), ("library", "java-runtime", None),
                ("documentation", "java-runtime", "sources"), ("documentation", "java-runtime", "javadoc")}
        check(usages == want, "maven: %s.module's variants are %s" % (artifact, sorted(map(str, usages))))
        for jar_path in (main if packaging == "jar" else None, base + "-sources.jar", base + "-javadoc.jar"):
            if jar_path:
                with zipfile.ZipFile(jar_path) as jar:
                    check("META-INF/LICENSE" in jar.namelist(), "maven: %s has no LICENSE" % os.path.basename(jar_path))
                    check(manifest_version(jar) == version, "maven: %s version" % os.path.basename(jar_path))
        if packaging == "jar":
            with zipfile.ZipFile(main) as jar:
                lines = jar.read("META-INF/MANIFEST.MF").decode().splitlines()
                check(any(l.startswith("Automatic-Module-Name: ") for l in lines),
                      "maven: the verifier jar's manifest has no Automatic-Module-Name")
    print("maven: com.velmoratsdk:signedlink and :signedlink-verifier %s laid out" % version)


def main(argv):
    dist, version, abis = argv[0], argv[1], argv[2:]
    check_sums(dist)
    check_objects(dist, abis)
    check_aar(dist, version, abis)
    check_packages(dist, version)
    check_symbols_zip(dist, abis)
    check_maven(dist, version)
    if failures:
        sys.exit(1)
    print("release contents checked: %s, ABIs %s" % (version, " ".join(abis)))


if __name__ == "__main__":
    main(sys.argv[1:])
