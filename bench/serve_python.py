#!/usr/bin/env python3
"""Drives server/python/examples/serve.py on 127.0.0.1 with a bounded load and prints a Markdown
table: requests/s, p50 and p99 latency, and the server's RSS before and after, for the WSGI
server (wsgiref, one thread per connection) with Nagle's algorithm off (as the example runs) and
on, and for the ASGI server (uvicorn), each beside the same server answering a plain 200 in the
same run. Links are a mix of valid, expired, tampered and garbage ones, and every answer is
checked (status and body). The client is Python's http.client over keep-alive connections, one
thread per connection, in this process.

  bench/serve_python.py [REQUESTS [CONNECTIONS]]   (default 4000 requests over 8 connections,
                                                    each run stops after 60 s)
"""

import hashlib
import hmac
import base64
import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVE = os.path.join(ROOT, "server", "python", "examples", "serve.py")
BASE = "https://links.example"
SECRET = b"bench-secret"
CLAIMS = '{"e":1,"exp":0,"id":"tt0133093","kid":"k1","op":"velmorat","s":1,"type":"movie","v":1}'
LIMIT_SECONDS = 60


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def mint(kid, expires_at, secret=SECRET):
    """A link by the format (as the tests' minter), random fields fixed."""
    enc_key = hashlib.sha256(secret + b"lnkv2" + kid.encode()).digest()
    iv = os.urandom(12)
    blob = iv + AESGCM(enc_key).encrypt(iv, CLAIMS.encode(), None)
    fields = [str(expires_at), b64url(os.urandom(12)), b64url(os.urandom(18))]
    signed = ".".join(["v2", kid] + fields + [b64url(blob)]).encode()
    sig = b64url(hmac.new(secret, signed, hashlib.sha256).digest()[:16])
    return "/r/v2.%s.%s.%s.%s" % (kid, ".".join(fields), sig, b64url(blob))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def run(extra, requests, connections, plain):
    with tempfile.TemporaryDirectory() as folder:
        key = os.path.join(folder, "k1")
        with open(key, "wb") as f:
            f.write(SECRET)
        os.chmod(key, 0o600)
        proc = subprocess.Popen([sys.executable, SERVE, "--port", "0", "--key", "k1=" + key,
                                 "--base", BASE] + extra + (["--plain"] if plain else []),
                                stdout=subprocess.PIPE, text=True)
        try:
            host = proc.stdout.readline().split()[2][len("http://"):]
            now = int(time.time())
            mix = [(mint("k1", now + 3600), 200, CLAIMS), (mint("k1", now - 10), 410, "EXPIRED"),
                   (mint("k1", now + 3600)[:-2] + "AA", 403, "BAD_SIGNATURE"),
                   ("/r/v2.garbage", 403, "MALFORMED")]
            if plain:
                mix = [(target, 200, "ok") for target, _, _ in mix]
            warm = http.client.HTTPConnection(host, timeout=10)
            for target, _, _ in mix * 25:
                warm.request("GET", target)
                warm.getresponse().read()
            warm.close()
            rss_before = rss_kib(proc.pid)
            latencies, wrong, lock = [], [0], threading.Lock()
            deadline = time.monotonic() + LIMIT_SECONDS

            def client(n, offset):
                conn = http.client.HTTPConnection(host, timeout=10)
                mine = []
                for i in range(n):
                    if time.monotonic() > deadline:
                        break
                    target, status, body = mix[(i + offset) % len(mix)]
                    start = time.perf_counter()
                    conn.request("GET", target)
                    r = conn.getresponse()
                    got = r.read().decode()
                    mine.append(time.perf_counter() - start)
                    if (r.status, got) != (status, body):
                        with lock:
                            wrong[0] += 1
                conn.close()
                with lock:
                    latencies.extend(mine)

            threads = [threading.Thread(target=client, args=(requests // connections, c))
                       for c in range(connections)]
            start = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            took = time.perf_counter() - start
            rss_after = rss_kib(proc.pid)
        finally:
            proc.terminate()
            proc.wait(10)
            proc.stdout.close()
    latencies.sort()
    return {"rps": len(latencies) / took, "p50": statistics.median(latencies) * 1e3,
            "p99": latencies[int(len(latencies) * 0.99) - 1] * 1e3, "n": len(latencies),
            "wrong": wrong[0], "rss": (rss_before, rss_after)}


def main():
    requests = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    print("%d requests over %d keep-alive connections per row; Python %s; load average %s" %
          (requests, connections, sys.version.split()[0], os.getloadavg()[0]))
    print()
    print("| server | answers | requests/s | p50 ms | p99 ms | RSS KiB before → after | wrong |")
    print("|---|---|---|---|---|---|---|")
    for name, extra in (("wsgiref, Nagle off (TCP_NODELAY)", []),
                        ("wsgiref, Nagle on", ["--nagle"]),
                        ("uvicorn (ASGI)", ["--server", "asgi"])):
        for plain in (True, False):
            r = run(extra, requests, connections, plain)
            print("| %s | %s | %.0f | %.2f | %.2f | %d → %d | %d of %d |" % (
                name, "plain 200" if plain else "verified (valid, expired, tampered, garbage)",
                r["rps"], r["p50"], r["p99"], r["rss"][0], r["rss"][1], r["wrong"], r["n"]))


if __name__ == "__main__":
    main()
