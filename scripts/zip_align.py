#!/usr/bin/env python3
"""Aligns the stored entries of a zip archive (an APK) so that a device can map them in place:
the data of every uncompressed shared object (*.so) starts at a multiple of the page size
(16 KiB by default, the largest page an Android device uses), that of every other uncompressed
entry at a multiple of 4. Compressed entries are copied as they are.

The padding goes into each entry's local header as an extra field of ID 0xd935 whose first two
bytes give the alignment the entry needs; apksigner reads that field and keeps the alignment when
it signs. Entries keep their order, contents and central directory records (only offsets move).

Usage: zip_align.py IN.apk OUT.apk [--page BYTES]
       zip_align.py --check IN.apk [--page BYTES]   prints each stored entry's offset; exits 1 when
                                                     one is not aligned
"""

import argparse
import struct
import sys

LOCAL = b"PK\x03\x04"
CENTRAL = b"PK\x01\x02"
END = b"PK\x05\x06"
ALIGN_FIELD = 0xD935
STORED = 0


class ZipError(Exception):
    pass


def end_record(data):
    """end_record finds the end of central directory record: (entries, dir size, dir offset)."""
    at = data.rfind(END, max(0, len(data) - 65557))
    if at < 0:
        raise ZipError("no end of central directory record")
    disk, cd_disk, n_here, n, size, offset, _ = struct.unpack_from("<HHHHIIH", data, at + 4)
    if disk != 0 or cd_disk != 0 or n_here != n or offset == 0xFFFFFFFF:
        raise ZipError("multi-disk and zip64 archives are not handled")
    return at, n, size, offset


def central_records(data):
    """central_records gives each central directory record as (start, fields, name, end)."""
    _, n, _, pos = end_record(data)
    out = []
    for _ in range(n):
        if data[pos:pos + 4] != CENTRAL:
            raise ZipError("bad central directory record at %d" % pos)
        f = list(struct.unpack_from("<HHHHHHIIIHHHHHII", data, pos + 4))
        name_len, extra_len, comment_len = f[9], f[10], f[11]
        name = data[pos + 46:pos + 46 + name_len].decode("utf-8", "replace")
        end = pos + 46 + name_len + extra_len + comment_len
        out.append((pos, f, name, end))
        pos = end
    return out


def local_parts(data, offset):
    """local_parts reads a local header: (fields, name bytes, extra bytes, data start)."""
    if data[offset:offset + 4] != LOCAL:
        raise ZipError("bad local header at %d" % offset)
    f = struct.unpack_from("<HHHHHIIIHH", data, offset + 4)
    name_len, extra_len = f[8], f[9]
    name = data[offset + 30:offset + 30 + name_len]
    extra = data[offset + 30 + name_len:offset + 30 + name_len + extra_len]
    return f, name, extra, offset + 30 + name_len + extra_len


def without_align_field(extra):
    """without_align_field drops an earlier alignment field (and anything unparsable after it)."""
    out = b""
    i = 0
    while i + 4 <= len(extra):
        fid, size = struct.unpack_from("<HH", extra, i)
        if fid != ALIGN_FIELD and i + 4 + size <= len(extra):
            out += extra[i:i + 4 + size]
        i += 4 + size
    return out


def wanted_alignment(name, method, page):
    if method != STORED:
        return 1
    return page if name.endswith(".so") else 4


def align(data, page):
    """align gives the archive with every stored entry's data aligned."""
    records = central_records(data)
    out = bytearray()
    new_offsets = []
    for _, cf, name, _ in records:
        method, csize, offset = cf[3], cf[7], cf[15]
        lf, lname, extra, start = local_parts(data, offset)
        flags = lf[1]
        tail = 0
        if flags & 0x8:  # a data descriptor follows the data, with or without its signature
            tail = 16 if data[start + csize:start + csize + 4] == b"PK\x07\x08" else 12
        extra = without_align_field(extra)
        want = wanted_alignment(name, method, page)
        if want > 1:
            fixed = len(out) + 30 + len(lname) + len(extra) + 6
            pad = -fixed % want
            extra += struct.pack("<HHH", ALIGN_FIELD, 2 + pad, want) + b"\0" * pad
        new_offsets.append(len(out))
        out += LOCAL + struct.pack("<HHHHHIIIHH", *lf[:9], len(extra)) + lname + extra
        out += data[start:start + csize + tail]
    cd_start = len(out)
    for (pos, cf, _, end), offset in zip(records, new_offsets):
        cf = list(cf)
        cf[15] = offset
        out += CENTRAL + struct.pack("<HHHHHHIIIHHHHHII", *cf) + data[pos + 46:end]
    at, n, _, _ = end_record(data)
    comment = data[at + 22:]
    out += END + struct.pack("<HHHHIIH", 0, 0, n, n, len(out) - cd_start, cd_start, len(comment)) + comment
    return bytes(out)


def check(data, page, report=print):
    """check reports every stored entry's data offset and gives the names of misaligned ones."""
    bad = []
    for _, cf, name, _ in central_records(data):
        method, offset = cf[3], cf[15]
        want = wanted_alignment(name, method, page)
        if want == 1:
            continue
        start = local_parts(data, offset)[3]
        ok = start % want == 0
        report("%s %8d %s (%d)" % ("ok " if ok else "BAD", start, name, want))
        if not ok:
            bad.append(name)
    return bad


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--check", action="store_true")
    p.add_argument("--page", type=int, default=16384)
    p.add_argument("input")
    p.add_argument("output", nargs="?")
    a = p.parse_args(argv)
    with open(a.input, "rb") as f:
        data = f.read()
    try:
        if a.check:
            bad = check(data, a.page)
            if bad:
                print("not aligned: " + " ".join(bad))
                return 1
            return 0
        if not a.output:
            p.error("an output file is needed")
        with open(a.output, "wb") as f:
            f.write(align(data, a.page))
    except ZipError as e:
        print("zip_align: %s: %s" % (a.input, e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
