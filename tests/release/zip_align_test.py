#!/usr/bin/env python3
"""Tests scripts/zip_align.py on archives that Python's zipfile writes: stored shared objects,
other stored entries and compressed ones, with and without data descriptors (what a writer that
cannot seek back emits), at page sizes of 4 and 16 KiB. Each aligned archive must read back with
the same contents, have every stored entry at its boundary, pass --check, and come out the same
when aligned again. Prints "N passed, N failed"."""

import io
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import zip_align  # noqa: E402


def quiet(_line):
    pass

ENTRIES = [("AndroidManifest.xml", zipfile.ZIP_DEFLATED, b"<manifest/>" * 40),
           ("resources.arsc", zipfile.ZIP_STORED, b"\x02\x00" * 301),
           ("lib/arm64-v8a/libx.so", zipfile.ZIP_STORED, os.urandom(5000)),
           ("classes.dex", zipfile.ZIP_DEFLATED, b"dex\n035\0" * 99),
           ("lib/x86/libx.so", zipfile.ZIP_STORED, os.urandom(20001)),
           ("assets/odd.bin", zipfile.ZIP_STORED, b"x" * 3)]


class Unseekable(io.RawIOBase):
    """Unseekable takes writes only, so that zipfile writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def archive(descriptors):
    out = Unseekable() if descriptors else io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, method, data in ENTRIES:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return bytes(out.buf) if descriptors else out.getvalue()


def main():
    passed = failed = 0
    for descriptors in (False, True):
        for page in (4096, 16384):
            case = "descriptors=%s page=%d" % (descriptors, page)
            problems = []
            data = archive(descriptors)
            if descriptors != bool(int.from_bytes(data[6:8], "little") & 0x8):
                problems.append("the fixture's first entry has the wrong descriptor flag")
            if not zip_align.check(data, page, quiet):
                problems.append("the unaligned archive passed the check")
            aligned = zip_align.align(data, page)
            with zipfile.ZipFile(io.BytesIO(aligned)) as z:
                if z.testzip() is not None:
                    problems.append("a damaged entry")
                for name, method, content in ENTRIES:
                    if z.read(name) != content:
                        problems.append("%s changed" % name)
                    info = z.getinfo(name)
                    n, x = int.from_bytes(aligned[info.header_offset + 26:info.header_offset + 28], "little"), \
                        int.from_bytes(aligned[info.header_offset + 28:info.header_offset + 30], "little")
                    start = info.header_offset + 30 + n + x
                    want = 1 if method != zipfile.ZIP_STORED else page if name.endswith(".so") else 4
                    if start % want:
                        problems.append("%s starts at %d" % (name, start))
            if zip_align.check(aligned, page, quiet):
                problems.append("--check refuses the aligned archive")
            if zip_align.align(aligned, page) != aligned:
                problems.append("aligning again changes the archive")
            print("%s: %s" % ("ok" if not problems else "FAIL", case) + ("" if not problems else ": " + "; ".join(problems)))
            passed, failed = passed + (not problems), failed + bool(problems)
    print("zip_align: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
