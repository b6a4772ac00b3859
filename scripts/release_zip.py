#!/usr/bin/env python3
"""Writes a zip archive (a jar, an AAR, a Go module archive) whose bytes depend only on the files
put in it: entries in byte order of their names (a jar's META-INF/MANIFEST.MF first, as jar
readers expect), every entry dated SOURCE_DATE_EPOCH (UTC; 1980-01-01 when unset, the earliest
date zip can hold), mode 0644, no directory entries, no extra fields.

Usage: release_zip.py OUT.zip DIR [--prefix PREFIX] [--stored NAME]...
Every file under DIR goes in as PREFIX + its path relative to DIR. Names given with --stored are
kept uncompressed (an AAR's classes.jar is itself compressed).
"""

import argparse
import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01T00:00:00Z


def entry_order(name):
    """entry_order puts a jar's manifest first and the rest in byte order of the name."""
    return (name != "META-INF/MANIFEST.MF", name.encode("utf-8"))


def write_zip(out_path, top, prefix="", stored=()):
    """write_zip archives every file under top into out_path, reproducibly."""
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    date_time = time.gmtime(epoch)[:6]
    names = []
    for folder, _, files in os.walk(top):
        for f in files:
            rel = os.path.relpath(os.path.join(folder, f), top).replace(os.sep, "/")
            names.append(rel)
    names.sort(key=entry_order)
    with zipfile.ZipFile(out_path, "w") as z:
        for rel in names:
            info = zipfile.ZipInfo(prefix + rel, date_time)
            info.external_attr = 0o100644 << 16
            info.create_system = 3  # Unix, so that the mode above is read
            info.compress_type = zipfile.ZIP_STORED if rel in stored else zipfile.ZIP_DEFLATED
            with open(os.path.join(top, rel), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("out")
    p.add_argument("dir")
    p.add_argument("--prefix", default="")
    p.add_argument("--stored", action="append", default=[])
    a = p.parse_args(argv)
    write_zip(a.out, a.dir, a.prefix, set(a.stored))


if __name__ == "__main__":
    main(sys.argv[1:])
