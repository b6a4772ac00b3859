#!/usr/bin/env python3
"""Writes a Node.js package tarball (what `npm pack` makes) without npm, reproducibly.

The tarball is a gzip'd ustar archive of `package/<path>` entries: package.json with its "version"
set, every file that package.json's "files" names (a file, a folder, or a glob pattern relative to
the package), and README*, LICENSE* and the "main" file, which npm always packs. Entries are in
byte order of their names, dated 1985-10-26 08:15:00 UTC (the date npm itself stamps), owned by
0:0 with no user or group names, mode 0644 (0755 for a file that is executable in the folder); the
gzip header carries no name and no date. So the bytes depend only on the files.

Usage: release_npm.py OUT_DIR PACKAGE_DIR VERSION
Prints the tarball's path. The name follows npm's: "@scope/name" becomes scope-name-VERSION.tgz.
"""

import glob
import gzip
import io
import json
import os
import sys
import tarfile

NPM_EPOCH = 499162500  # 1985-10-26T08:15:00Z


def package_files(top, manifest):
    """package_files gives the paths (relative to top) that the package's manifest says to pack."""
    patterns = manifest.get("files")
    if not isinstance(patterns, list) or not patterns:
        raise SystemExit("release_npm: package.json must list its files in \"files\"")
    picked = set()
    for pattern in patterns:
        matches = glob.glob(os.path.join(top, pattern), recursive=True)
        if not matches:
            raise SystemExit("release_npm: \"files\" names %r, which matches nothing" % pattern)
        for m in matches:
            if os.path.isdir(m):
                for folder, _, names in os.walk(m):
                    picked.update(os.path.join(folder, n) for n in names)
            else:
                picked.add(m)
    for name in os.listdir(top):
        upper = name.upper()
        if upper.startswith("README") or upper.startswith("LICENSE") or upper.startswith("LICENCE"):
            picked.add(os.path.join(top, name))
    if isinstance(manifest.get("main"), str):
        picked.add(os.path.join(top, manifest["main"]))
    rels = {os.path.relpath(p, top).replace(os.sep, "/") for p in picked}
    rels.discard("package.json")
    for rel in rels:
        if rel.startswith("../") or rel.split("/")[0] in ("node_modules", ".git"):
            raise SystemExit("release_npm: %r is outside the package or never packed" % rel)
    return sorted(rels, key=lambda r: r.encode("utf-8"))


def tar_entry(tar, name, data, executable=False):
    info = tarfile.TarInfo("package/" + name)
    info.size = len(data)
    info.mtime = NPM_EPOCH
    info.mode = 0o755 if executable else 0o644
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    tar.addfile(info, io.BytesIO(data))


def write_package(out_dir, top, version):
    """write_package packs the package in top at version into out_dir and returns the path."""
    with open(os.path.join(top, "package.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["version"] = version
    name = manifest["name"]
    base = name[1:].replace("/", "-") if name.startswith("@") else name
    out = os.path.join(out_dir, "%s-%s.tgz" % (base, version))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        entries = [("package.json", (json.dumps(manifest, indent=2, ensure_ascii=False) + "\n").encode("utf-8"), False)]
        for rel in package_files(top, manifest):
            path = os.path.join(top, rel)
            with open(path, "rb") as f:
                entries.append((rel, f.read(), os.access(path, os.X_OK)))
        for rel, data, executable in sorted(entries, key=lambda e: e[0].encode("utf-8")):
            tar_entry(tar, rel, data, executable)
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as gz:
            gz.write(raw.getvalue())
    return out


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__.split("\n\n")[2])
    print(write_package(argv[0], argv[1], argv[2]))


if __name__ == "__main__":
    main(sys.argv[1:])
