#!/usr/bin/env python3
"""Sums callgrind_annotate's exclusive instruction counts of the mint by component.

Usage: mint_instructions.py NUM_MINTS OUT_JSON DOC=ANNOTATE_FILE...

Each function is put in the component of the library source file (.cc) that
holds most of its instructions, so code inlined from a shared header stays
with the function that runs it; C library functions form components of their
own. Writes
{doc: {"total": n, "outside_sha256_compression": n, "components": {name: n}}}
per mint to OUT_JSON and prints a table. Only the standard library is used.
"""

import json
import re
import sys

# The trailing "[object]" (an absolute path) is dropped; a "[clone ...]" of
# the function's own name is kept, so that lines of a clone from a header and
# from its source file add up under one function.
LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+([^:]*):(.*?)(\s+\[/[^\]]*\])?$")

SHA256_COMPRESSION = "SHA-256 compression"

# (pattern on the library file, component), first match wins.
COMPONENTS = [
    (r"src/crypto/sha256_chunks\.h$", "SHA-256 buffering and HMAC"),
    (r"src/crypto/sha256_(?!constants)[a-z0-9_]+\.(cc|h)$", SHA256_COMPRESSION),
    (r"src/crypto/(sha256|hmac_sha256)\.", "SHA-256 buffering and HMAC"),
    (r"src/crypto/aes_gcm", "AES-GCM"),
    (r"src/crypto/aes_", "AES"),
    (r"src/crypto/ghash", "GHASH"),
    (r"src/crypto/chacha20|src/claims/(random_source|os_entropy)", "random draws"),
    (r"src/options/", "options reader"),
    (r"src/claims/claim_set", "claims writer"),
    (r"src/claims/", "clock"),
    (r"src/binding/", "host strings and entry"),
    (r"src/base/utf8", "UTF-8 checks"),
    (r"src/base/base64url", "base64url"),
    (r"src/base/", "texts, allocation and wipes"),
    (r"src/link/", "link text and sealing"),
    (r"src/", "other library code"),
]

LIBC = [
    (r"^(malloc|free|_int_malloc|_int_free|calloc|realloc|cfree|tcache|_int_realloc|malloc_consolidate|unlink_chunk)",
     "C library: malloc and free"),
    (r"^__mem(set|cpy|move)|^mem(set|cpy|move)", "C library: memset and memcpy"),
    (r"^__strlen|^strlen", "C library: strlen"),
    (r"clock_gettime|__vdso|getrandom", "C library: clock and entropy"),
]


def component_of(files, function):
    # Source files first (a function's own file), then headers, each by count.
    ranked = sorted(files.items(), key=lambda kv: (not kv[0].endswith(".cc"), -kv[1]))
    for path, _ in ranked:
        for pattern, name in COMPONENTS:
            if re.search(pattern, path):
                return name
    for pattern, name in LIBC:
        if re.search(pattern, function):
            return name
    return "other"


def read_annotate(path):
    """Returns {function: {file: instructions}}."""
    functions = {}
    in_table = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "file:function" in line:
                in_table = True
                continue
            if not in_table:
                continue
            m = LINE.match(line.rstrip("\n"))
            if not m:
                continue
            count = int(m.group(1).replace(",", ""))
            file, function = m.group(2).strip(), m.group(3).strip()
            functions.setdefault(function, {}).setdefault(file, 0)
            functions[function][file] += count
    return functions


def main():
    num_mints = int(sys.argv[1])
    out_path = sys.argv[2]
    result = {}
    for arg in sys.argv[3:]:
        doc, path = arg.split("=", 1)
        components = {}
        for function, files in read_annotate(path).items():
            name = component_of(files, function)
            components[name] = components.get(name, 0) + sum(files.values())
        per_mint = {k: round(v / num_mints) for k, v in components.items()}
        total = sum(per_mint.values())
        result[doc] = {
            "mints": num_mints,
            "total": total,
            "outside_sha256_compression": total - per_mint.get(SHA256_COMPRESSION, 0),
            "components": dict(sorted(per_mint.items(), key=lambda kv: -kv[1])),
        }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    for doc, r in result.items():
        print(f"{doc}: {r['total']} instructions per mint, {r['outside_sha256_compression']} "
              "outside the SHA-256 compression")
        for name, n in r["components"].items():
            print(f"  {n:8d}  {name}")


if __name__ == "__main__":
    main()
