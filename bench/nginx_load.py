#!/usr/bin/env python3
"""Load check of the nginx module on loopback, beside a plain location.

One nginx worker on 127.0.0.1 serves three locations: "return 200" (plain),
"empty_gif" (the content handler the module's location uses), and the module
in deny mode in front of empty_gif. wrk (Debian's, with bench/nginx_load.lua)
sends a fixed number of requests at a fixed concurrency to each, at most 60 s
a run, and checks every answer: to the module, valid links (200), expired
ones (410), tampered ones (403) and garbage (403) in turn. The worker's RSS
is read before, after a warm-up of 10,000 requests, and after the runs.

  bench/nginx_load.py [--requests 100000] [--connections 32] [--write]

--write puts the table into bench/README.md between its nginx-load markers.
The module is built with server/nginx/build-module.sh into build/nginx-bench
(the C++ half from build/release, configured if needed); the links are minted
with build/release's signedlink command.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = "<!-- nginx-load: begin (bench/nginx_load.py) -->"
END = "<!-- nginx-load: end -->"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    """The process's user plus system time, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def escape(link):
    return "".join("%%%02X" % b if b <= 0x20 or b >= 0x7F or chr(b) in '"#<>?`{}' else chr(b) for b in link)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--requests", type=int, default=100000)
    p.add_argument("--connections", type=int, default=32)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--rounds", type=int, default=2, help="runs of each location, interleaved")
    p.add_argument("--write", action="store_true")
    args = p.parse_args()
    for tool in ("nginx", "wrk", "cmake"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/deps/nginx.list: nginx nginx-dev wrk; cmake)" % tool)

    build = os.path.join(ROOT, "build", "release")
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "signedlink_cli"], check=True,
                   stdout=subprocess.DEVNULL)
    work = os.path.join(ROOT, "build", "nginx-bench")
    modules = subprocess.run(["bash", os.path.join(ROOT, "server", "nginx", "build-module.sh"), build, work, "4"],
                             check=True, capture_output=True, text=True).stdout.strip()
    cli = os.path.join(build, "tools", "signedlink", "signedlink")

    prefix = os.path.join(work, "run")
    shutil.rmtree(prefix, ignore_errors=True)
    for d in ("conf", "logs", "keys", "tmp"):
        os.makedirs(os.path.join(prefix, d))
    secret = b"load check secret"
    key = os.path.join(prefix, "keys", "k1")
    fd = os.open(key, os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, secret)
    os.close(fd)
    port = free_port()
    base = "http://127.0.0.1:%d/m" % port

    def mint(ttl):
        env = dict(os.environ, SIGNEDLINK_SECRET=secret.decode())
        out = subprocess.run([cli, "mint", "k1", base, '{"id":"tt0133093","type":"movie","ttlSec":%d}' % ttl],
                             check=True, capture_output=True, env=env).stdout.strip()
        return out[len(base) - 2:]  # from "/m/r/v2."

    lines = []
    for i in range(16):
        valid = mint(3600)
        expired = mint(-60)
        tampered = bytearray(valid)
        tampered[-5] = ord("A") if tampered[-5] != ord("A") else ord("B")
        garbage = b"/m/r/v2.k1.%d.garbage-%d" % (i, i)
        lines += ["200 " + escape(valid), "410 " + escape(expired), "403 " + escape(bytes(tampered)),
                  "403 " + escape(garbage)]
    paths = {}
    for name in ("m", "plain", "gif"):
        path = os.path.join(prefix, "%s.txt" % name)
        with open(path, "w") as f:
            for line in lines:
                status, target = line.split(" ", 1)
                f.write("%s %s\n" % (status if name == "m" else "200", target.replace("/m/", "/%s/" % name, 1)))
        paths[name] = path

    user = "user nobody nogroup;\n" if os.geteuid() == 0 else ""
    tmp = os.path.join(prefix, "tmp")
    conf = os.path.join(prefix, "conf", "nginx.conf")
    with open(conf, "w") as f:
        f.write("load_module %s/ngx_http_signedlink_module.so;\n%sworker_processes 1;\npid logs/nginx.pid;\n"
                "lock_file logs/nginx.lock;\nerror_log logs/error.log warn;\n"
                "events { worker_connections 1024; }\n"
                "http {\n  access_log off;\n%s"
                "  signedlink_key k1 %s;\n"
                "  server {\n    listen 127.0.0.1:%d backlog=1024;\n    keepalive_requests 1000000;\n"
                "    add_header X-Want $http_x_want always;\n"
                "    location /plain/ { return 200; }\n"
                "    location /gif/ { empty_gif; }\n"
                "    location /m/ { signedlink on; signedlink_base_url http://127.0.0.1:%d/m; empty_gif; }\n"
                "  }\n}\n" % (modules, user, "".join("  %s_temp_path %s/%s;\n" % (k, tmp, k) for k in
                                                      ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")),
                             key, port, port))
    subprocess.run(["nginx", "-p", prefix + "/", "-c", conf, "-e", "logs/error.log"], check=True)
    time.sleep(0.3)
    with open(os.path.join(prefix, "logs", "nginx.pid")) as f:
        master = int(f.read())
    try:
        worker = int(subprocess.run(["ps", "-o", "pid=", "--ppid", str(master)], capture_output=True,
                                    text=True).stdout.split()[0])

        def run(name, num):
            per_thread = (num + args.threads - 1) // args.threads
            ticks = cpu_ticks(worker)
            out = subprocess.run(["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d60s",
                                  "--timeout", "5s", "-s", os.path.join(ROOT, "bench", "nginx_load.lua"),
                                  "http://127.0.0.1:%d" % port, "--", paths[name], str(per_thread)],
                                 capture_output=True, text=True, timeout=120).stdout
            m = re.search(r"RESULT checked=(\d+) wrong=(\d+) requests=(\d+) duration_us=(\d+) p50_us=(\d+) "
                          r"p99_us=(\d+) errors=(\d+)", out)
            if not m:
                raise RuntimeError("wrk gave no result:\n" + out)
            checked, wrong, requests, duration, p50, p99, errors = map(int, m.groups())
            cpu_us = (cpu_ticks(worker) - ticks) * 1e6 / os.sysconf("SC_CLK_TCK")
            return {"checked": checked, "wrong": wrong, "rate": requests / (duration / 1e6), "p50": p50, "p99": p99,
                    "errors": errors, "seconds": duration / 1e6, "cpu": cpu_us / max(checked, 1)}

        rss_start = rss_kib(worker)
        for name in ("m", "plain", "gif"):
            run(name, 10000)
        rss_warm = rss_kib(worker)
        runs = {"plain": [], "gif": [], "m": []}
        total_wrong = 0
        for _ in range(args.rounds):
            for name in ("plain", "gif", "m"):
                r = run(name, args.requests)
                runs[name].append(r)
                total_wrong += r["wrong"] + r["errors"]
                if r["wrong"] or r["errors"]:
                    print("%s: %d wrong answers, %d errors" % (name, r["wrong"], r["errors"]), file=sys.stderr)
        rss_end = rss_kib(worker)
        # The median run by rate, and the median of the worker's CPU time per answer.
        best = {}
        for name, rs in runs.items():
            by_rate = sorted(rs, key=lambda r: r["rate"])
            best[name] = dict(by_rate[len(by_rate) // 2])
            best[name]["cpu"] = sorted(r["cpu"] for r in rs)[len(rs) // 2]
            best[name]["checked"] = sum(r["checked"] for r in rs)
            best[name]["wrong"] = sum(r["wrong"] + r["errors"] for r in rs)
    finally:
        os.kill(master, signal.SIGQUIT)

    load = open("/proc/loadavg").read().split()[:3]
    rows = [("`return 200`", "plain"), ("`empty_gif`", "gif"), ("signedlink, deny mode, then `empty_gif`", "m")]
    table = ["| location | requests/s | p50 | p99 | rate vs `return 200` | worker CPU per request | "
             "CPU rate vs `return 200` | answers checked | wrong |",
             "|---|---|---|---|---|---|---|---|---|"]
    for label, name in rows:
        r = best[name]
        table.append("| %s | %.0f | %.0f µs | %.0f µs | %.2fx | %.1f µs | %.2fx | %d | %d |" % (
            label, r["rate"], r["p50"], r["p99"], r["rate"] / best["plain"]["rate"], r["cpu"],
            best["plain"]["cpu"] / r["cpu"], r["checked"], r["wrong"]))
    text = "\n".join([
        BEGIN,
        "## The nginx module under load",
        "",
        "`bench/nginx_load.py`: one nginx worker (Debian's nginx 1.22 with the module) on 127.0.0.1, wrk with "
        "`bench/nginx_load.lua`, %d requests per run at %d connections (%d wrk threads), at most 60 s a run, "
        "%d interleaved runs per location (the median run by rate; the worker's CPU time per request, user "
        "plus system, is the median too and the steadier figure on a shared machine: its ratio is the rate one "
        "worker core would give). The module's requests cycle through valid (200), expired "
        "(410), tampered (403) and garbage (403) links of %d bytes or so; every answer's status is checked. "
        "Load average %s when it ended, on %d cores." % (args.requests, args.connections, args.threads, args.rounds,
                                                         len(lines[0]) - 4, " ".join(load), os.cpu_count()),
        "",
    ] + table + [
        "",
        "Worker RSS: %d KiB at start, %d KiB after a warm-up of 10,000 requests per location, %d KiB after "
        "the %d measured runs (%+d KiB after the warm-up). `answers checked` and `wrong` count every run." % (
            rss_start, rss_warm, rss_end, args.rounds * 3, rss_end - rss_warm),
        END,
    ]) + "\n"
    print(text)
    if args.write:
        readme = os.path.join(ROOT, "bench", "README.md")
        with open(readme, encoding="utf-8") as f:
            old = f.read()
        if BEGIN in old:
            old = old[:old.index(BEGIN)] + old[old.index(END) + len(END) + 1:]
        with open(readme, "w", encoding="utf-8") as f:
            f.write(old.rstrip("\n") + "\n\n" + text)
    return 1 if total_wrong else 0


if __name__ == "__main__":
    sys.exit(main())
