#!/usr/bin/env python3
"""Times the Python verifier on the "defaults" vector of vectors/links.json, one core, warm,
beside the same crypto done directly with hmac, hashlib and cryptography's AESGCM in the same run
(the floor: HMAC-SHA-256 over the signed text, the constant-time compare, SHA-256 of the key
derivation, AES-256-GCM opening the blob), and prints a Markdown table with the ratio.

The two are timed in alternating rounds (verify, floor, verify, ...) so that a change in the
machine's load falls on both; each figure is the median over the rounds of the mean time per
call within a round.

  bench/verify_python.py [ROUNDS]   (default 15 rounds of 20,000 calls; Debian's python3)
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


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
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
    print("Python %s (%s), cryptography %s; %d rounds of %d calls, one thread" %
          (platform.python_version(), sys.executable, cryptography.__version__, rounds, CALLS))
    print()
    print("| what | µs per call | over the floor |")
    print("|---|---|---|")
    print("| `Verifier.verify`, \"defaults\" vector (VALID, `claims_json`) | %.1f | %.2fx |" %
          (ours, ours / base))
    print("| the same and `result.claims` (the JSON parsed) | %.1f | %.2fx |" %
          (parsed, parsed / base))
    print("| floor: hmac.digest + compare_digest + sha256 + AESGCM decrypt | %.1f | 1.00x |" % base)


if __name__ == "__main__":
    main()
