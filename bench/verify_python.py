#!/usr/bin/env python3
"""Times the Python verifier on the "defaults" vector of vectors/links.json, one core, warm,
beside the same crypto done directly with hmac, hashlib and cryptography's AESGCM in the same run
(the floor: HMAC-SHA-256 over the signed text, the constant-time compare, SHA-256 of the key
derivation, AES-256-GCM opening the blob), and prints a Markdown table with the ratio.

The two are timed in alternating rounds (verify, floor, verify, ...) so that a change in the
machine's load falls on both; each figure is the median over the rounds of the mean time per
call within a round.

  bench/verify_python.py [--write] [ROUNDS]   (default 15 rounds of 20,000 calls)

With --write, the table also goes into its marked section of bench/README.md (which
scripts/bench_report.py keeps when it rewrites the rest of the file). Run it with Debian's python3
on one core: taskset -c 2 /usr/bin/python3 bench/verify_python.py --write
"""

import hashlib
import hmac
import json
import os
import platform
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "server", "python"))

import cryptography  # noqa: E402
from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

from signedlink_verifier import Verifier  # noqa: E402

CALLS = 20000
BEGIN = "<!-- verify-python: begin (bench/verify_python.py) -->"
END = "<!-- verify-python: end -->"


def main():
    args = sys.argv[1:]
    write = "--write" in args
    args = [a for a in args if a != "--write"]
    rounds = int(args[0]) if args else 15
    with open(os.path.join(ROOT, "vectors", "links.json"), "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    case = next(c for c in doc["cases"] if c["name"] == "defaults")
    link, now = case["link"], case["now"]
    secret, label = case["secret"].encode(), doc["label"].encode()
    signing_input = case["signing_input"].encode()
    blob = bytes.fromhex(case["sealed_blob_hex"])
    tag = hmac.digest(secret, signing_input, "sha256")[:16]
    kid = case["kid"].encode()

    verifier = Verifier({case["kid"]: secret}, key_label=label)
    assert verifier.verify(link, now_seconds=now).claims_json == case["claims_json"]

    def verify():
        verifier.verify(link, now_seconds=now)

    def verify_and_parse():
        verifier.verify(link, now_seconds=now).claims

    def floor():
        mac = hmac.digest(secret, signing_input, "sha256")
        hmac.compare_digest(mac[:16], tag)
        key = hashlib.sha256(secret + label + kid).digest()
        AESGCM(key).decrypt(blob[:12], blob[12:], None)

    def per_call(fn):
        start = time.perf_counter()
        for _ in range(CALLS):
            fn()
        return (time.perf_counter() - start) / CALLS * 1e6

    runs = {"verify": verify, "parse": verify_and_parse, "floor": floor}
    for fn in runs.values():
        per_call(fn)  # warm
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, fn in runs.items():
            times[name].append(per_call(fn))
    ours, parsed, base = (statistics.median(times[n]) for n in ("verify", "parse", "floor"))
    lines = [
        "## Python verifier beside its crypto floor",
        "",
        "Microseconds per call on the \"defaults\" vector of `vectors/links.json`, one thread, "
        "warm: the median over %d alternating rounds of %d calls (`bench/verify_python.py`; "
        "Python %s, cryptography %s, load average %.1f when it ran). The floor is the same crypto "
        "done directly: `hmac.digest` over the signed text, `hmac.compare_digest`, the SHA-256 of "
        "the key derivation and `AESGCM.decrypt` of the blob." % (
            rounds, CALLS, platform.python_version(), cryptography.__version__,
            os.getloadavg()[0]),
        "",
        "| what | µs per call | over the floor |",
        "|---|---|---|",
        "| `Verifier.verify` (VALID, `claims_json`) | %.1f | %.2fx |" % (ours, ours / base),
        "| the same and `result.claims` (the JSON parsed) | %.1f | %.2fx |" % (parsed,
                                                                            parsed / base),
        "| floor: hmac + hashlib + cryptography's AESGCM | %.1f | 1.00x |" % base,
        "",
    ]
    print("\n".join(lines))
    if write:
        readme = os.path.join(ROOT, "bench", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = BEGIN + "\n" + "\n".join(lines) + "\n" + END + "\n"
        if BEGIN in text:
            head, rest = text.split(BEGIN, 1)
            text = head + section + rest.split(END + "\n", 1)[1]
        else:
            text = text.rstrip("\n") + "\n\n" + section
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
