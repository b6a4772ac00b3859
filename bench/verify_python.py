#!/usr/bin/env python3
"""Times the Python verifier on the "defaults" vector of vectors/links.json, one core, warm,
beside the same crypto done directly with hmac, hashlib and cryptography's AESGCM in the same run
(the floor: HMAC-SHA-256 over the signed text, the constant-time compare, SHA-256 of the key
derivation, AES-256-GCM opening the blob), and prints a Markdown table with the ratio.

The two are timed in alternating rounds (verify, floor, verify, ...) so that a change in the
machine's load falls on both; each figure is the median over the rounds of the mean time per
call within a round.

  bench/verify_python.py [--write] [--instructions] [ROUNDS]   (default 15 rounds of 20,000 calls)

--instructions adds instructions per call counted by valgrind's callgrind (deterministic, unlike
the times on a shared machine): each function run 0 and 2,000 times in a process of its own with
the garbage collector off, the difference divided by 2,000.

With --write, the table also goes into its marked section of bench/README.md (which
scripts/bench_report.py keeps when it rewrites the rest of the file). Run it with Debian's python3
on one core: taskset -c 2 /usr/bin/python3 bench/verify_python.py --write
"""

import gc
import hashlib
import hmac
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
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


def instructions(name):
    """Instructions per call of the named function, by callgrind (None without valgrind)."""
    if not shutil.which("valgrind"):
        return None
    counts = []
    for calls in (0, 2000):
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              sys.executable, os.path.abspath(__file__), "--count", name,
                              str(calls)], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONHASHSEED="0"))
        counts.append(int(re.search(r"Collected : (\d+)", run.stderr).group(1)))
    return (counts[1] - counts[0]) / 2000


def main():
    args = sys.argv[1:]
    if args[:1] == ["--count"]:  # one process of --instructions
        gc.disable()
        runs = setup()
        for fn in runs.values():
            fn()
        for _ in range(int(args[2])):
            runs[args[1]]()
        return
    write = "--write" in args
    count = "--instructions" in args
    args = [a for a in args if a not in ("--write", "--instructions")]
    rounds = int(args[0]) if args else 15
    runs = setup()
    for fn in runs.values():
        per_call(fn)  # warm
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, fn in runs.items():
            times[name].append(per_call(fn))
    ours, parsed, base = (statistics.median(times[n]) for n in ("verify", "parse", "floor"))
    ir = {name: instructions(name) for name in runs} if count else {}
    report(rounds, ours, parsed, base, ir, write)


def per_call(fn):
    start = time.perf_counter()
    for _ in range(CALLS):
        fn()
    return (time.perf_counter() - start) / CALLS * 1e6


def setup():
    """The three functions timed: verify, verify and parse the claims, and the floor."""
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

    return {"verify": verify, "parse": verify_and_parse, "floor": floor}


def report(rounds, ours, parsed, base, ir, write):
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
        "| what | µs per call | over the floor |" + (" instructions per call | over the floor |"
                                                     if ir else ""),
        "|---|---|---|" + ("---|---|" if ir else ""),
    ]
    for name, what, us in (("verify", "`Verifier.verify` (VALID, `claims_json`)", ours),
                           ("parse", "the same and `result.claims` (the JSON parsed)", parsed),
                           ("floor", "floor: hmac + hashlib + cryptography's AESGCM", base)):
        row = "| %s | %.1f | %.2fx |" % (what, us, us / base)
        if ir:
            row += " %.0f | %.2fx |" % (ir[name], ir[name] / ir["floor"])
        lines.append(row)
    if ir:
        lines += ["", "Instructions counted by valgrind's callgrind (`--instructions`), each "
                  "function run 2,000 times in a process of its own with the garbage collector "
                  "off."]
    lines.append("")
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
