#!/usr/bin/env python3
"""Writes bench/README.md and its two charts from the results of scripts/bench-report.

Usage: bench_report.py RESULTS_DIR OUT_DIR

RESULTS_DIR holds the Google Benchmark JSON files (<name>_bench.json), mint_instructions.json
(scripts/mint-instructions), machine.txt,
strace_0.txt and strace_100000.txt (strace -c -f of 0 and 100,000 mints), mint_loop.txt,
peak_memory.jsonl, jvm.jsonl, so_size.txt, so_sections.txt and so_symbols.txt. OUT_DIR gets
README.md, mint.png and scaling.png (drawn with gnuplot). Only the standard library is used.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys

SO_SIZE_GOAL = 96 * 1024
# Whole mint against the peer, per document (the label's first word).
MINT_RATIO_GOALS = {"small": 10.0, "full": 12.0}
# Whole mint over our own crypto floor, at most.
FLOOR_RATIO_GOAL = 1.5
# Full mint with the hardware paths hidden, at most (ns).
SOFTWARE_MINT_GOAL_NS = 14000.0
# Instructions per mint outside the SHA-256 compression, at most.
INSTRUCTION_GOALS = {"full": 10000, "small": 6000}
SCALING_GOAL = 0.9
JVM_RATIO_GOALS = {"full": 2.0, "small": 1.3}


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default


def read_jsonl(path):
    rows = []
    for line in read_text(path).splitlines():
        line = line.strip()
        if line.startswith("{"):
            rows.append(json.loads(line))
    return rows


def load_benchmarks(results):
    """Returns {bench file stem: {run name: record}}, taking the median of repeated runs, and
    {bench file stem: {run name: [time of each repetition, in repetition order]}}."""
    out, rounds = {}, {}
    for name in sorted(os.listdir(results)):
        if not name.endswith("_bench.json"):
            continue
        with open(os.path.join(results, name), encoding="utf-8") as f:
            data = json.load(f)
        runs, reps = {}, {}
        for b in data.get("benchmarks", []):
            run_name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") != "median":
                    continue
            elif b.get("run_type") == "iteration" and b.get("repetitions", 1) > 1:
                reps.setdefault(run_name, {})[b.get("repetition_index", 0)] = ns(b)
                continue
            runs[run_name] = b
        stem = name[: -len(".json")]
        out[stem] = runs
        rounds[stem] = {k: [v[i] for i in sorted(v)] for k, v in reps.items()}
    return out, rounds


def round_ratio(rounds, a, b):
    """The median over the rounds of a's time over b's, or None without paired rounds."""
    ra, rb = rounds.get(a, []), rounds.get(b, [])
    if not ra or len(ra) != len(rb):
        return None
    return statistics.median(x / y for x, y in zip(ra, rb))


def ns(record):
    """Time per iteration in nanoseconds (real time)."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[record.get("time_unit", "ns")]
    return record["real_time"] * scale


def fmt_ns(v):
    if v is None:
        return "—"
    if v >= 1e6:
        return f"{v / 1e6:.2f} ms"
    if v >= 1e4:
        return f"{v / 1e3:.1f} µs"
    if v >= 1e3:
        return f"{v / 1e3:.2f} µs"
    return f"{v:.0f} ns"


def fmt_bytes(v):
    if v >= 1 << 20:
        return f"{v / (1 << 20):.2f} MiB"
    if v >= 1 << 10:
        return f"{v / (1 << 10):.1f} KiB"
    return f"{v:.0f} B"


def ratio(peer, ours):
    if not peer or not ours:
        return "—"
    return f"{peer / ours:.2f}x"


class Report:
    def __init__(self):
        self.lines = []

    def add(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.add("| " + " | ".join(header) + " |")
        self.add("|" + "|".join("---" for _ in header) + "|")
        for r in rows:
            self.add("| " + " | ".join(str(c) for c in r) + " |")
        self.add()

    def text(self):
        return "\n".join(self.lines).rstrip() + "\n"


def size_arg(run_name):
    m = re.search(r"/(\d+)$", run_name)
    return int(m.group(1)) if m else None


# Primitive pairs: (label, bench file, our run family, peer run family).
PRIMITIVE_PAIRS = [
    ("SHA-256, hardware path vs OpenSSL EVP", "hash_bench", "BM_Sha256_Ours_ShaNi", "BM_Sha256_OpenSSL_EVP"),
    ("SHA-256, software path vs BearSSL", "hash_bench", "BM_Sha256_Ours_Portable", "BM_Sha256_BearSSL"),
    ("HMAC-SHA-256, hardware path vs OpenSSL HMAC()", "hash_bench", "BM_Hmac_Ours_ShaNi", "BM_Hmac_OpenSSL_OneShot"),
    ("HMAC-SHA-256, software path vs OpenSSL HMAC()", "hash_bench", "BM_Hmac_Ours_Portable", "BM_Hmac_OpenSSL_OneShot"),
    ("AES-256-GCM seal with key set-up, hardware path vs OpenSSL EVP", "aead_bench",
     "BM_SealHardware_NewKey", "BM_SealOpenSsl_NewKey"),
    ("AES-256-GCM seal, same key, hardware path vs OpenSSL EVP", "aead_bench",
     "BM_SealHardware_SameKey", "BM_SealOpenSsl_SameKey"),
    ("AES-256-GCM seal with key set-up, software path vs BearSSL ct64", "aead_bench",
     "BM_SealSoftware_NewKey", "BM_SealBearSslCt64_NewKey"),
    ("AES-256-GCM seal, same key, software path vs BearSSL ct64", "aead_bench",
     "BM_SealSoftware_SameKey", "BM_SealBearSslCt64_SameKey"),
    ("AES-256 CTR, bitsliced vs BearSSL ct64", "aead_bench", "BM_CtrBitsliced", "BM_CtrBearSslCt64"),
    ("GHASH, masked multiplies vs BearSSL ctmul64", "aead_bench", "BM_GhashMasked", "BM_GhashBearSslCtmul64"),
]

# Single pairs: (label, bench file, our run, peer run).
CLAIMS_PAIRS = [
    ("the three draws of a mint (12, 18, 12 bytes) vs RAND_bytes", "claims_bench",
     "BM_Draw42In3Calls", "BM_Peer_OpenSslRandBytes42In3Calls"),
    ("claims_json of a full request vs nlohmann::json dump()", "claims_bench",
     "BM_ClaimsJsonFull", "BM_Peer_NlohmannClaimsJsonFull"),
]
READER_PAIRS = [
    ("options document with only \"id\"", "options_bench", "BM_Options_Small_Signedlink", "BM_Options_Small_Nlohmann"),
    ("options document with every key", "options_bench", "BM_Options_Full_Signedlink", "BM_Options_Full_Nlohmann"),
]
MINT_PAIRS = [
    ("small document ({\"id\":\"tt0133093\"})", "mint_bench", "BM_Mint_Small", "BM_Peer_Mint_Small"),
    ("full document (every key, 353 bytes)", "mint_bench", "BM_Mint_Full", "BM_Peer_Mint_Full"),
]


def counter(record, key):
    return record.get(key) if record else None


def primitives_section(rep, benches, used):
    rep.add("## Primitives")
    rep.add()
    rep.add("Time per call; the ratio is the peer's time over ours (above 1 means ours is faster). "
            "The software paths are the constant-time ones used when the processor lacks the "
            "instructions; their peers are constant-time too.")
    rep.add()
    rows = []
    for label, bench, ours_family, peer_family in PRIMITIVE_PAIRS:
        runs = benches.get(bench, {})
        for name in runs:
            if not name.startswith(ours_family + "/"):
                continue
            n = size_arg(name)
            peer_name = f"{peer_family}/{n}"
            ours = runs[name]
            peer = runs.get(peer_name)
            used.update({name, peer_name})
            cpb = f" ({ours['cpb']:.2f} c/B)" if "cpb" in ours else ""
            rows.append([label, f"{n} B", fmt_ns(ns(ours)) + cpb, fmt_ns(ns(peer)) if peer else "—",
                         ratio(ns(peer) if peer else None, ns(ours))])
    if rows:
        rep.table(["primitive", "input", "ours", "peer", "ratio"], rows)
    else:
        rep.add("(no primitive results)")
        rep.add()
    pair_table(rep, "Claims pieces", CLAIMS_PAIRS, benches, used)


def pair_table(rep, title, pairs, benches, used, extra=None):
    rows = []
    for label, bench, ours_name, peer_name in pairs:
        runs = benches.get(bench, {})
        ours, peer = runs.get(ours_name), runs.get(peer_name)
        if not ours:
            continue
        used.update({ours_name, peer_name})
        row = [label, fmt_ns(ns(ours)), fmt_ns(ns(peer)) if peer else "—",
               ratio(ns(peer) if peer else None, ns(ours))]
        if extra:
            row += extra(ours, peer)
        rows.append(row)
    if title:
        rep.add(f"### {title}")
        rep.add()
    header = ["case", "ours", "peer", "ratio"]
    if extra:
        header += extra(None, None)
    if rows:
        rep.table(header, rows)
    return rows


def alloc_columns(ours, peer):
    if ours is None:
        return ["allocations ours / peer"]
    a = counter(ours, "allocs_per_doc") or counter(ours, "allocs_per_mint")
    b = counter(peer, "allocs_per_doc") or counter(peer, "allocs_per_mint")
    if a is None:
        return ["—"]
    return [f"{a:.0f} / {b:.0f}" if b is not None else f"{a:.0f} / —"]


def mint_section(rep, benches, used, jvm):
    runs = benches.get("mint_bench", {})
    rep.add("## The whole mint")
    rep.add()
    rep.add("`nativeMint` with its four strings through a lean host VM (bench/support/bench_jvm.h: "
            "the eight VM functions do the least a VM must, nothing is recorded), against a peer "
            "that makes the same link with OpenSSL 3's EVP interface (SHA-256, AES-256-GCM, "
            "HMAC through EVP_MAC, RAND_bytes for the 12, 18 and 12 bytes, EVP_EncodeBlock for "
            "base64url) and nlohmann::json (parse, claim object, dump()), with its algorithms "
            "fetched once and its contexts reused. Before timing, links of both are opened by "
            "the server-side opener and their claim sets compared (equal but for \"exp\" and "
            "\"nce\"). Single thread, median of the repetitions.")
    rep.add()
    rows = pair_table(rep, None, MINT_PAIRS, benches, used, extra=alloc_columns)
    for label, _, ours_name, peer_name in MINT_PAIRS:
        ours, peer = runs.get(ours_name), runs.get(peer_name)
        goal = MINT_RATIO_GOALS[label.split()[0]]
        if ours and peer:
            r = ns(peer) / ns(ours)
            verdict = "met" if r >= goal else "not met"
            rep.add(f"- {label}: ours is {r:.2f}x the peer's speed (goal {goal:.0f}x: {verdict}).")
    rep.add()
    floor_section(rep, runs, used)
    more = []
    for name, label in [
        ("BM_Mint_Full_SoftwarePaths", "full document, hardware paths hidden (software AES, GHASH, SHA-256)"),
        ("BM_CryptoFloor_Full_SoftwarePaths", "the crypto floor of the full document, hardware paths hidden"),
        ("BM_Mint_Full_RecordingFakeVm", "full document through the recording test VM (tests/support/fake_jni.h)"),
        ("BM_Mint_LargeOptions1MiB", "an id and a 1 MiB unknown value"),
    ]:
        if name in runs:
            used.add(name)
            more.append([label, fmt_ns(ns(runs[name]))])
    if more:
        rep.add("Other mints:")
        rep.add()
        rep.table(["case", "ours"], more)
    sw = runs.get("BM_Mint_Full_SoftwarePaths")
    if sw:
        met = "met" if ns(sw) <= SOFTWARE_MINT_GOAL_NS else "not met"
        rep.add(f"- Full document, hardware paths hidden: {fmt_ns(ns(sw))} "
                f"(goal at most {fmt_ns(SOFTWARE_MINT_GOAL_NS)}: {met}).")
        rep.add()
    if jvm:
        jvm_section(rep, jvm)
    return rows


def floor_section(rep, runs, used):
    rows = []
    verdicts = []
    for doc in ("small", "full"):
        mint = runs.get(f"BM_Mint_{doc.capitalize()}")
        floor = runs.get(f"BM_CryptoFloor_{doc.capitalize()}")
        peer = runs.get(f"BM_Peer_CryptoFloor_{doc.capitalize()}")
        if not mint or not floor:
            continue
        used.update({f"BM_CryptoFloor_{doc.capitalize()}", f"BM_Peer_CryptoFloor_{doc.capitalize()}"})
        r = ns(mint) / ns(floor)
        rows.append([doc, f"{floor.get('claims_len', 0):.0f} B / {floor.get('signed_len', 0):.0f} B",
                     fmt_ns(ns(floor)), fmt_ns(ns(peer)) if peer else "—", fmt_ns(ns(mint)), f"{r:.2f}"])
        verdicts.append(f"- {doc.capitalize()} document: the mint is {r:.2f}x our crypto floor "
                        f"(goal at most {FLOOR_RATIO_GOAL:.1f}x: {'met' if r <= FLOOR_RATIO_GOAL else 'not met'}).")
    if not rows:
        return
    rep.add("### The crypto floor")
    rep.add()
    rep.add("BM_CryptoFloor_*: our primitives alone at the mint's byte counts, read from a real link "
            "of the document: SHA-256 of secret, key label and key identifier (the key derivation), "
            "AES-256-GCM key set-up and seal of the claims, HMAC-SHA-256 over the signed text. "
            "BM_Peer_CryptoFloor_*: the same through OpenSSL's EVP interface, as the peer calls it.")
    rep.add()
    rep.table(["document", "claims / signed text", "our floor", "OpenSSL floor", "whole mint", "mint / floor"], rows)
    for v in verdicts:
        rep.add(v)
    rep.add()


STRONG_PEER_STAGES = [
    ("Options", "options document (simdjson On Demand, every reading rule)"),
    ("ClockRandomTexts", "clock, 42 random bytes (ChaCha20), the two texts"),
    ("Claims", "claims written into the buffer that is sealed"),
    ("KeyDerivation", "key derivation (SHA-256)"),
    ("AesKeySetup", "AES-256-GCM key set-up (EVP_AEAD_CTX_init)"),
    ("Seal", "seal (EVP_AEAD_CTX_seal)"),
    ("LinkText", "link text and payload base64url"),
    ("Hmac", "HMAC-SHA-256 (pads hashed per link) and signature text"),
]

STRONG_PEER_PRIMITIVES = [
    ("SHA-256", "Sha256", ["40"]),
    ("HMAC-SHA-256", "HmacSha256", ["257", "566"]),
    ("AES-256-GCM key set-up and seal", "AesGcmSetupSeal", ["120", "352"]),
]


def strong_peer_section(rep, benches, rounds, used):
    """The mint beside the BoringSSL + simdjson peer (bench/strong_peer), in one process."""
    runs = benches.get("strong_peer_bench")
    if not runs:
        return
    used.update(runs)
    rep.add("## The strong peer: BoringSSL and simdjson")
    rep.add()
    rep.add("`bench/strong_peer`: the same mint written with BoringSSL (SHA-256, HMAC with the pads hashed "
            "per link, AES-256-GCM through `EVP_AEAD` keyed per link, a per-thread ChaCha20 stream keyed "
            "from getrandom) and simdjson's On Demand reader, in a program of its own that maps no OpenSSL "
            "libcrypto. Before timing, it must refuse and mint exactly as the library does on some 940 "
            "options documents, with the same claims but for \"exp\" and \"nce\". Ours is nativeMint "
            "through the lean host VM, in the same process; the ratio is ours over the peer's time, so "
            "below 1 ours is faster.")
    rep.add()
    num_rounds = len(rounds.get("BM_Ours_Mint_Small", []))
    if num_rounds:
        rep.add(f"One core, {num_rounds} rounds with the benchmarks in a random order each round; the times "
                "are medians over the rounds, and each ratio is the median of the per-round ratios.")
        rep.add()
    rows = []
    for doc in ("Small", "Full"):
        o, p = runs.get(f"BM_Ours_Mint_{doc}"), runs.get(f"BM_StrongPeer_Mint_{doc}")
        if o and p:
            r = round_ratio(rounds, f"BM_Ours_Mint_{doc}", f"BM_StrongPeer_Mint_{doc}")
            rows.append([doc.lower() + " document", fmt_ns(ns(o)), fmt_ns(ns(p)),
                         f"{(ns(o) / ns(p)) if r is None else r:.2f}"])
    rep.table(["document", "ours", "strong peer", "ours / peer time"], rows)
    rows = []
    for stage, label in STRONG_PEER_STAGES:
        full, small = runs.get(f"BM_StrongPeer_Stage_{stage}_Full"), runs.get(f"BM_StrongPeer_Stage_{stage}_Small")
        rows.append([label, fmt_ns(ns(full)) if full else "—", fmt_ns(ns(small)) if small else "—"])
    rep.add("The peer's time per stage, each alone on the inputs a mint of the document gives it:")
    rep.add()
    rep.table(["stage", "full", "small"], rows)
    rows = []
    for label, name, sizes in STRONG_PEER_PRIMITIVES:
        for size in sizes:
            o = runs.get(f"BM_Primitive_{name}_Ours/{size}")
            p = runs.get(f"BM_Primitive_{name}_BoringSSL/{size}")
            r = round_ratio(rounds, f"BM_Primitive_{name}_BoringSSL/{size}", f"BM_Primitive_{name}_Ours/{size}")
            rows.append([label, f"{size} B", fmt_ns(ns(o)) if o else "—", fmt_ns(ns(p)) if p else "—",
                         ratio(ns(p) if p else None, ns(o) if o else None) if r is None else f"{r:.2f}x"])
    rep.add("The mint's primitives at its byte counts (the key derivation's 40 B, the signed texts, the "
            "claims), ours beside BoringSSL's; the ratio is BoringSSL's time over ours:")
    rep.add()
    rep.table(["primitive", "input", "ours", "BoringSSL", "ratio"], rows)


def instructions_section(rep, results):
    path = os.path.join(results, "mint_instructions.json")
    try:
        with open(path, encoding="utf-8") as f:
            counts = json.load(f)
    except (OSError, ValueError):
        return
    rep.add("## Instructions per mint")
    rep.add()
    rep.add("`scripts/mint-instructions`: valgrind's callgrind runs 2,000 mints of each document "
            "through the lean host VM (only the time inside `nativeMint` is collected, the host VM's "
            "own functions left out; the benchmark's counting malloc stays in), and "
            "scripts/mint_instructions.py sums the exclusive counts by component. Callgrind has no "
            "native SHA-NI, so SHA-256 takes its portable path here; the deterministic figure to "
            "steer by is the count outside the SHA-256 compression.")
    rep.add()
    docs = [d for d in ("full", "small") if d in counts]
    names = []
    for d in docs:
        for n in counts[d]["components"]:
            if n not in names:
                names.append(n)
    rows = [[n] + [f"{counts[d]['components'].get(n, 0):,}" for d in docs] for n in names]
    rows.append(["**total**"] + [f"**{counts[d]['total']:,}**" for d in docs])
    rows.append(["**outside the SHA-256 compression**"] +
                [f"**{counts[d]['outside_sha256_compression']:,}**" for d in docs])
    rep.table(["component"] + [f"{d} document" for d in docs], rows)
    for d in docs:
        n, goal = counts[d]["outside_sha256_compression"], INSTRUCTION_GOALS[d]
        rep.add(f"- {d.capitalize()} document: {n:,} instructions outside the SHA-256 compression "
                f"(goal at most {goal:,}: {'met' if n <= goal else 'not met'}).")
    rep.add()


def jvm_section(rep, jvm):
    by = {r["name"]: r for r in jvm}
    rep.add("### In a real JVM")
    rep.add()
    rep.add("java/bench/com/velmoratsdk/bench/MintBench.java: plain Java; every case is warmed up, "
            "then each round times every case once (a fixed number of calls), in an order that rotates "
            "from round to round, so that drift in the machine's load or the VM's state falls on all "
            "cases alike; median ns/op of the rounds, the minimum beside it. `nativeMint` beside the "
            "pure-Java minter of the same format (java/test/com/velmoratsdk/ReferenceMinter.java, "
            "javax.crypto) and beside `JniFloor.nativeFloor` (bench/jni_floor), which makes only the "
            "twenty VM calls of a mint (the string class looked up once, each argument "
            "written by the VM into a buffer of ours) and returns a fixed 617-character string: the "
            "cost of the boundary itself.")
    rep.add()
    rows = []
    for doc in ("small", "full"):
        n = by.get(f"jvm_native_mint_{doc}")
        j = by.get(f"jvm_java_mint_{doc}")
        f = by.get(f"jvm_jni_floor_{doc}")
        if not n:
            continue
        work = n["median_ns"] - f["median_ns"] if f else None
        rows.append([doc, fmt_ns(n["median_ns"]), fmt_ns(n["min_ns"]), fmt_ns(j["median_ns"]) if j else "—",
                     ratio(j["median_ns"] if j else None, n["median_ns"]),
                     fmt_ns(f["median_ns"]) if f else "—", fmt_ns(f["min_ns"]) if f else "—",
                     fmt_ns(work) if work is not None else "—"])
    rep.table(["document", "nativeMint", "(min)", "pure-Java mint", "ratio", "JNI floor", "(min)",
               "our work (mint − floor)"], rows)
    fs, ff = by.get("jvm_jni_floor_small"), by.get("jvm_jni_floor_full")
    if fs and ff and "doc_chars" in fs and ff["doc_chars"] > fs["doc_chars"]:
        extra = ff["doc_chars"] - fs["doc_chars"]
        per = (ff["median_ns"] - fs["median_ns"]) / extra
        rep.add(f"The floor grows with the options document: the same twenty VM calls, but "
                f"`GetStringUTFRegion` converts the whole text to modified UTF-8, a character at a time. "
                f"The full document's {extra} more characters cost {fmt_ns(ff['median_ns'] - fs['median_ns'])} "
                f"more, {per:.2f} ns per character.")
        rep.add()
    for doc in ("full", "small"):
        n, j = by.get(f"jvm_native_mint_{doc}"), by.get(f"jvm_java_mint_{doc}")
        if n and j:
            r = j["median_ns"] / n["median_ns"]
            goal = JVM_RATIO_GOALS[doc]
            rep.add(f"- {doc.capitalize()} document: `nativeMint` is {r:.2f}x the pure-Java mint's speed "
                    f"(goal {goal:.1f}x: {'met' if r >= goal else 'not met'}).")
    n, f = by.get("jvm_native_mint_full"), by.get("jvm_jni_floor_full")
    if n and f:
        work = n["median_ns"] - f["median_ns"]
        rep.add(f"- Full document: our work is {fmt_ns(work)} against the boundary's {fmt_ns(f['median_ns'])} "
                f"(goal: no more than the floor: {'met' if work <= f['median_ns'] else 'not met'}).")
    rep.add()


def scaling_section(rep, benches, used, cores):
    runs = benches.get("mint_bench", {})
    pts = thread_points(runs, "BM_Mint_Full_Threads", used)
    control = dict(thread_points(runs, "BM_ComputeControl_Threads", used))
    rep.add("## Thread scaling")
    rep.add()
    rep.add("The full mint on 1 to all cores, every thread in its own host VM with its own random "
            "generator; throughput over wall-clock time (UseRealTime), median of the repetitions.")
    rep.add()
    if not pts:
        rep.add("(no scaling results)")
        rep.add()
        return pts
    base = pts[0][1] if pts[0][0] == 1 else None
    control_base = control.get(1)
    rows = []
    for t, ips in pts:
        scale = ips / base if base else None
        c = control.get(t)
        c_scale = c / control_base if c and control_base else None
        rows.append([t, f"{ips / 1e3:.0f} k/s", f"{scale:.2f}x" if scale else "—",
                     f"{scale / t:.2f}" if scale else "—", f"{c_scale:.2f}x" if c_scale else "—"])
    rep.table(["threads", "mints per second", "scaling factor", "per thread",
               "control: register-only loop"], rows)
    rep.add("The control column is the same measurement of a loop that touches no memory "
            "(BM_ComputeControl_Threads): what the machine itself gives at that thread count "
            "while it is shared.")
    rep.add()
    t, ips = pts[-1]
    if base:
        s = ips / base
        goal = SCALING_GOAL * t
        rep.add(f"- {t} threads: {s:.2f}x one thread (goal {goal:.1f}x, {SCALING_GOAL} per core: "
                f"{'met' if s >= goal else 'not met'}).")
        rep.add()
    return pts


def thread_points(runs, family, used):
    """Returns [(threads, items per second)] of a ->Threads() family, sorted."""
    pts = []
    for name, r in runs.items():
        m = re.match(re.escape(family) + r"/.*threads:(\d+)$", name)
        if m:
            used.add(name)
            pts.append((int(m.group(1)), r.get("items_per_second", 0.0)))
    return sorted(pts)


def parse_strace(text):
    """Returns {syscall: calls} from strace -c output."""
    calls = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 5 and re.match(r"^[\d.]+$", parts[0]) and parts[-1] not in ("total", "syscall"):
            try:
                calls[parts[-1]] = int(parts[3])
            except ValueError:
                continue
    return calls


def syscall_section(rep, benches, used, results):
    rep.add("## System calls per 100,000 mints")
    rep.add()
    runs = benches.get("mint_bench", {})
    rows = []
    for name in ("BM_Mint_Small", "BM_Mint_Full"):
        r = runs.get(name)
        if r and "os_keyings_per_100k_mints" in r:
            rows.append([name, f"{r['os_keyings_per_100k_mints']:.1f}"])
    if rows:
        rep.add("Keyings of the random generator from the operating system, counted by the "
                "library's own hook in the timed loops (each is one `getrandom` call):")
        rep.add()
        rep.table(["benchmark", "OS keyings per 100,000 mints"], rows)
    zero = parse_strace(read_text(os.path.join(results, "strace_0.txt")))
    many = parse_strace(read_text(os.path.join(results, "strace_100000.txt")))
    if many:
        names = sorted(set(zero) | set(many))
        diff = [(n, many.get(n, 0) - zero.get(n, 0)) for n in names]
        # Start-up varies by a call or two between runs; only calls the mints added count.
        diff = [(n, d) for n, d in diff if d > 0]
        rep.add("`strace -c -f mint_bench --mint-loop=100000` (100,000 full mints on one thread) "
                "less the same run with 0 mints (process start-up):")
        rep.add()
        if diff:
            rep.table(["system call", "calls"], [[n, d] for n, d in diff] + [["total", sum(d for _, d in diff)]])
        else:
            rep.add("No system call beyond process start-up.")
            rep.add()
        loop = read_text(os.path.join(results, "mint_loop.txt")).strip()
        if loop:
            rep.add(f"The loop's own count: `{loop}`. The clock is read through the vDSO, so "
                    "`clock_gettime` makes no system call.")
            rep.add()


def alloc_section(rep, benches, used):
    runs = benches.get("mint_bench", {})
    rep.add("## Heap allocations per mint")
    rep.add()
    rep.add("A counting malloc in the benchmark binary (malloc, calloc, realloc, free, memalign, "
            "aligned_alloc, posix_memalign forwarded to glibc; sizes from malloc_usable_size) counts "
            "every allocation of the library and of the peer in the timed loops.")
    rep.add()
    rows = []
    for label, ours_name, peer_name in [("small document", "BM_Mint_Small", "BM_Peer_Mint_Small"),
                                        ("full document", "BM_Mint_Full", "BM_Peer_Mint_Full"),
                                        ("1 MiB document", "BM_Mint_LargeOptions1MiB", None)]:
        o, p = runs.get(ours_name), runs.get(peer_name) if peer_name else None
        if not o or "allocs_per_mint" not in o:
            continue
        rows.append([label, f"{o['allocs_per_mint']:.1f}", fmt_bytes(o["alloc_bytes_per_mint"]),
                     f"{p['allocs_per_mint']:.1f}" if p else "—", fmt_bytes(p["alloc_bytes_per_mint"]) if p else "—"])
    rep.table(["case", "ours: allocations", "ours: bytes", "peer: allocations", "peer: bytes"], rows)
    reader = benches.get("options_bench", {})
    r_rows = []
    for label, ours_name, peer_name in [("reader, small", "BM_Options_Small_Signedlink", "BM_Options_Small_Nlohmann"),
                                        ("reader, full", "BM_Options_Full_Signedlink", "BM_Options_Full_Nlohmann")]:
        o, p = reader.get(ours_name), reader.get(peer_name)
        if o and "allocs_per_doc" in o:
            r_rows.append([label, f"{o['allocs_per_doc']:.1f}", f"{p['allocs_per_doc']:.1f}" if p else "—"])
    if r_rows:
        rep.add("The options reader alone (options_bench's own counter):")
        rep.add()
        rep.table(["case", "ours", "nlohmann::json"], r_rows)


def peak_section(rep, results):
    rows = read_jsonl(os.path.join(results, "peak_memory.jsonl"))
    rep.add("## Peak memory")
    rep.add()
    if not rows:
        rep.add("(no peak memory results)")
        rep.add()
        return
    doc = rows[0]["doc_bytes"]
    rep.add(f"One mint of a {fmt_bytes(doc)} options document (an id and one unknown key with a "
            "1 MiB string value), each in a process of its own after a small warm-up mint: the "
            "heap's peak above the live bytes before the mint (from the counting malloc), and "
            "the growth of ru_maxrss. The host VM hands the document out without copying it.")
    rep.add()
    rep.table(["minter", "peak heap", "peak heap / document", "allocations", "ru_maxrss growth"],
              [[("ours" if r["who"] == "ours" else "peer (OpenSSL + nlohmann)"), fmt_bytes(r["peak_heap_bytes"]),
                f"{r['peak_heap_bytes'] / doc:.2f}", r["allocs"], f"{r['maxrss_growth_kib']} KiB"] for r in rows])


def size_section(rep, results):
    rep.add("## Size of the shared object")
    rep.add()
    size = read_text(os.path.join(results, "so_size.txt")).strip()
    if not size:
        rep.add("(no size result)")
        rep.add()
        return
    size = int(size)
    verdict = "met" if size <= SO_SIZE_GOAL else "not met"
    rep.add(f"Stripped release libsignedlink.so: **{size} bytes ({size / 1024:.1f} KiB)**; goal at most "
            f"96 KiB: {verdict}.")
    rep.add()
    sections = []
    for line in read_text(os.path.join(results, "so_sections.txt")).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0].startswith(".") and parts[1].isdigit() and int(parts[1]) >= 256:
            sections.append((parts[0], int(parts[1])))
    if sections:
        alloc_total = sum(s for n, s in sections if n not in (".comment",) and not n.startswith(".gnu_debug"))
        rep.add(f"The sections below add up to about {alloc_total} bytes ({alloc_total / 1024:.1f} KiB); "
                f"the other {size - alloc_total} bytes of the file are headers, sections under 256 bytes and "
                "the padding that aligns loadable segments (`-z max-page-size=16384`).")
        rep.add()
        rep.add("Sections of 256 bytes or more (`size -A`):")
        rep.add()
        rep.table(["section", "bytes"], [[n, s] for n, s in sections])
    symbols = []
    for line in read_text(os.path.join(results, "so_symbols.txt")).splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4:
            symbols.append((int(parts[1], 16), parts[2], parts[3]))
    if symbols:
        symbols.sort(reverse=True)
        rep.add("Largest symbols (`nm --size-sort -S -C` of the same objects linked without `-s`):")
        rep.add()
        rep.table(["bytes", "kind", "symbol"], [[s, k, f"`{short_symbol(n)}`"] for s, k, n in symbols[:15]])


def short_symbol(name):
    """The symbol's name without its parameter list and template arguments."""
    out, depth = [], 0
    for ch in name.replace("(anonymous namespace)", "{anonymous}"):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif depth == 0:
            out.append(ch)
    return "".join(out).strip() or name


def other_section(rep, benches, used):
    rows = []
    for bench, runs in benches.items():
        for name, r in runs.items():
            if name not in used:
                rows.append([bench, f"`{name}`", fmt_ns(ns(r))])
    if rows:
        rep.add("## Other results")
        rep.add()
        rep.table(["executable", "benchmark", "time"], rows)


def draw_charts(out_dir, results, benches, scaling, cores, jvm):
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("gnuplot not found: charts not drawn", file=sys.stderr)
        return False
    runs = benches.get("mint_bench", {})
    bars = []
    for label, ours_name, peer_name in [("small", "BM_Mint_Small", "BM_Peer_Mint_Small"),
                                        ("full", "BM_Mint_Full", "BM_Peer_Mint_Full")]:
        o, p = runs.get(ours_name), runs.get(peer_name)
        bars.append((label, ns(o) / 1e3 if o else 0.0, ns(p) / 1e3 if p else 0.0))
    jvm_by = {r["name"]: r["median_ns"] for r in jvm}
    for doc in ("small", "full"):
        n, j = jvm_by.get(f"jvm_native_mint_{doc}"), jvm_by.get(f"jvm_java_mint_{doc}")
        if n:
            bars.append((f"JVM, {doc}", n / 1e3, (j or 0.0) / 1e3))
    sw = runs.get("BM_Mint_Full_SoftwarePaths")
    mint_dat = os.path.join(results, "mint.dat")
    with open(mint_dat, "w", encoding="utf-8") as f:
        f.write("# document ours_us peer_us\n")
        for label, o, p in bars:
            f.write(f"\"{label}\" {o:.3f} {p:.3f}\n")
        if sw:
            f.write(f"\"full, software paths\" {ns(sw) / 1e3:.3f} 0\n")
    scale_dat = os.path.join(results, "scaling.dat")
    with open(scale_dat, "w", encoding="utf-8") as f:
        f.write("# threads mints_per_second_k ideal_k control_k\n")
        base = scaling[0][1] if scaling and scaling[0][0] == 1 else 0.0
        control = dict(thread_points(runs, "BM_ComputeControl_Threads", set()))
        for t, ips in scaling:
            c = control.get(t, 0.0) / control[1] if control.get(1) else 0.0
            f.write(f"{t} {ips / 1e3:.3f} {base * t / 1e3:.3f} {base * c / 1e3:.3f}\n")
    script = f"""
set terminal pngcairo size 900,540 noenhanced font ",11"
set output '{os.path.join(out_dir, "mint.png")}'
set title 'One mint, single thread (lower is better); JVM bars include the boundary'
set ylabel 'microseconds per mint'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:*]
set grid ytics
set key below
plot '{mint_dat}' using 2:xtic(1) title 'signedlink' lc rgb '#2b7bba', \\
     '' using 3 title 'peer (C++: OpenSSL EVP + nlohmann::json; JVM: pure-Java mint)' lc rgb '#d95f02'
set output '{os.path.join(out_dir, "scaling.png")}'
set title 'Full mint, one host VM per thread ({cores} cores)'
set xlabel 'threads'
set ylabel 'thousand mints per second'
set style data linespoints
set key top left
set xrange [0:*]
plot '{scale_dat}' using 1:2 title 'measured' lw 2 pt 7 lc rgb '#2b7bba', \\
     '' using 1:3 title 'one thread x threads' dt 2 lc rgb '#888888', \\
     '' using 1:4 title 'one thread x control loop scaling (what the shared machine gave)' dt 3 lw 2 lc rgb '#1b9e77'
"""
    gp = os.path.join(results, "charts.gp")
    with open(gp, "w", encoding="utf-8") as f:
        f.write(script)
    r = subprocess.run([gnuplot, gp], capture_output=True, text=True)
    if r.returncode != 0:
        # pngcairo may be missing from a gnuplot build; the plain png terminal serves.
        with open(gp, "w", encoding="utf-8") as f:
            f.write(script.replace("pngcairo size 900,500 noenhanced font \",11\"", "png size 900,500"))
        r = subprocess.run([gnuplot, gp], capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stderr, file=sys.stderr)
        return False
    return True


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    results, out_dir = sys.argv[1], sys.argv[2]
    machine = {}
    for line in read_text(os.path.join(results, "machine.txt")).splitlines():
        k, _, v = line.partition("=")
        machine[k] = v
    cores = int(machine.get("cores", "1") or 1)
    benches, rounds = load_benchmarks(results)
    jvm = read_jsonl(os.path.join(results, "jvm.jsonl"))
    used = set()

    rep = Report()
    rep.add("# Benchmark report")
    rep.add()
    rep.add("Written by `scripts/bench-report` (release build in build/bench, every bench/*_bench "
            "executable with JSON output, the JVM benchmark, strace, the shared object's size); "
            "do not edit by hand.")
    rep.add()
    rep.table(["", ""], [
        ["machine", f"{machine.get('cpu', '?')}, {machine.get('cores', '?')} cores"],
        ["kernel", machine.get("kernel", "?")],
        ["date", machine.get("date", "?")],
        ["commit", machine.get("commit", "?")],
        ["compiler", machine.get("compiler", "?")],
        ["peers", f"{machine.get('openssl', '?')}; nlohmann::json; BearSSL; {machine.get('java', '?')}"
                  + (f"; strong peer: {machine['strong_peer']}" if machine.get("strong_peer") else "")],
        ["load average before / after", f"{machine.get('load_before', '?')} / {machine.get('load_after', '?')}"],
    ])
    try:
        load = float(machine.get("load_before", "0").split()[0])
    except ValueError:
        load = 0.0
    if load >= 1.0:
        rep.add(f"The machine was shared: its load average was {load:.1f} before the run, so other "
                "work competed for the cores, above all in the thread-scaling and JVM figures. "
                "Figures are medians where repeated; expect some spread between runs.")
        rep.add()
    rep.add("Ratios are the peer's time over ours: above 1, ours is faster.")
    rep.add()

    primitives_section(rep, benches, used)
    rep.add("## The reader")
    rep.add()
    rep.add("`parse_mint_options` against nlohmann::json parsing the same text and reading the "
            "same fields into the same record.")
    rep.add()
    pair_table(rep, None, READER_PAIRS, benches, used, extra=alloc_columns)
    mint_section(rep, benches, used, jvm)
    strong_peer_section(rep, benches, rounds.get("strong_peer_bench", {}), used)
    instructions_section(rep, results)
    scaling = scaling_section(rep, benches, used, cores)
    syscall_section(rep, benches, used, results)
    alloc_section(rep, benches, used)
    peak_section(rep, results)
    size_section(rep, results)
    other_section(rep, benches, used)

    charts = draw_charts(out_dir, results, benches, scaling, cores, jvm)
    if charts:
        rep.add("## Charts")
        rep.add()
        rep.add("![the whole mint](mint.png)")
        rep.add()
        rep.add("![thread scaling](scaling.png)")
        rep.add()
    readme = os.path.join(out_dir, "README.md")
    kept = kept_sections(read_text(readme))
    with open(readme, "w", encoding="utf-8") as f:
        f.write(rep.text() + kept)
    return 0


def kept_sections(text):
    """The sections of an earlier README that other scripts write, each between
    "<!-- NAME: begin ... -->" and "<!-- NAME: end -->", kept as they stand."""
    kept = []
    for m in re.finditer(r"<!-- ([\w.-]+): begin[^>]*-->.*?<!-- \1: end -->\n?", text, re.S):
        kept.append(m.group(0).rstrip("\n") + "\n")
    return "".join("\n" + k for k in kept)


if __name__ == "__main__":
    sys.exit(main())
