#!/usr/bin/env python3
"""The nginx module's tests: a real nginx on 127.0.0.1 with a scratch prefix.

1. The shared corpus (vectors/corpus.json) as requests, through the tests'
   build of the module (whose signedlink_test_now directive takes each case's
   clock from a header): every case under every setting, the lookup cases a
   key table can express, and every settings entry refused or accepted by
   "nginx -t".
2. The module a server loads, on the real clock, with links minted by the
   signedlink command: deny mode (403 with the reason word, 410, 404 for every
   refusal), variables mode, the request rule with and without an expected
   base URL, key files refused when others may read them, "nginx -s reload"
   with a rotated and an added key, single use across two workers (also under
   concurrent replays, and with a zone too small to hold every nonce), curl's
   column of the client table, and an error log at debug level that holds no
   secret and no claims written by the module.

Usage: nginx_test.py --modules DIR --prefix DIR --cli PATH [--corpus FILE] [--only corpus|server]
       [--valgrind]   (every nginx process under valgrind's memcheck; any report fails)
"""

import argparse
import concurrent.futures
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SEP = b"\n--sl--\n"
# The bytes that the request rule unescapes, so the ones a client escapes.
ESCAPED = set(range(0x00, 0x21)) | set(range(0x7F, 0x100)) | {ord(c) for c in '"#<>?`{}'}
HEX = b"0123456789abcdefABCDEF"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def quoted(text):
    """An nginx configuration string holding text's bytes exactly."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    return b'"' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def escape_target(link):
    """The request target a client sends for link's bytes: the escaped set as %XX."""
    return "".join("%%%02X" % b if b in ESCAPED else chr(b) for b in link)


def survives_transport(link):
    """A link travels exactly unless it holds an escape the rule would undo."""
    for i in range(len(link) - 2):
        if link[i] == ord("%") and link[i + 1] in HEX and link[i + 2] in HEX:
            if int(link[i + 1:i + 3], 16) in ESCAPED:
                return False
    return True


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def worker_user(prefix):
    """The user directive for a test nginx under prefix. Run as root, the workers drop to nobody,
    as in production, where every folder above the prefix lets others through (a checkout under
    /work); a checkout under a private folder such as /root cannot be served by nobody, so there
    the workers keep root: this nginx listens on 127.0.0.1 only and lives for one test."""
    if os.geteuid() != 0:
        return ""
    path = os.path.abspath(prefix)
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return "user nobody nogroup;\n"
        path = parent
        if not os.stat(path).st_mode & 0o001:
            return "user root root;\n"


class Nginx:
    """One nginx under prefix, started and stopped by its own pid."""

    def __init__(self, prefix, module, workers=1):
        self.prefix = prefix
        self.module = module
        self.workers = workers
        for d in ("conf", "logs", "keys", "tmp"):
            os.makedirs(os.path.join(prefix, d), exist_ok=True)
        os.chmod(os.path.join(prefix, "keys"), 0o700)
        self.conf = os.path.join(prefix, "conf", "nginx.conf")
        self.pid = None

    def write_conf(self, http_body, main_extra=b""):
        user = worker_user(self.prefix).encode()
        tmp = os.path.join(self.prefix, "tmp").encode()
        conf = (b"load_module " + self.module.encode() + b";\n" + user +
                b"worker_processes %d;\n" % self.workers +
                b"pid logs/nginx.pid;\nlock_file logs/nginx.lock;\n" +
                b"error_log logs/error.log " + main_extra + b";\n" +
                b"events { worker_connections 256; accept_mutex off; }\n" +
                b"http {\n  access_log off;\n" +
                b"".join(b"  %s_temp_path %s/%s;\n" % (k, tmp, k) for k in
                         (b"client_body", b"proxy", b"fastcgi", b"uwsgi", b"scgi")) +
                http_body + b"\n}\n")
        with open(self.conf, "wb") as f:
            f.write(conf)

    wrapper = []  # --valgrind: every nginx process runs under valgrind

    def command(self, *extra, wrapped=True):
        return (self.wrapper if wrapped else []) + ["nginx", "-p", self.prefix + "/", "-c", self.conf, "-e",
                                                    "logs/error.log", *extra]

    def test_conf(self):
        r = subprocess.run(self.command("-t", "-q"), capture_output=True)
        return r.returncode == 0, r.stderr.decode("utf-8", "replace")

    def start(self):
        r = subprocess.run(self.command(), capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("nginx did not start: " + r.stderr.decode("utf-8", "replace") + self.log())
        pidfile = os.path.join(self.prefix, "logs", "nginx.pid")
        for _ in range(100):
            if os.path.exists(pidfile):
                break
            time.sleep(0.05)
        with open(pidfile) as f:
            self.pid = int(f.read())

    def worker_pids(self):
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(self.pid)], capture_output=True, text=True)
        return sorted(int(p) for p in out.stdout.split())

    def reload(self):
        """Runs "nginx -s reload" and waits until every worker is a new one."""
        before = set(self.worker_pids())
        # The signal goes to the master; only nginx's own processes run under the wrapper.
        r = subprocess.run(self.command("-s", "reload", wrapped=False), capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("nginx -s reload: " + r.stderr.decode("utf-8", "replace"))
        for _ in range(200):
            now = set(self.worker_pids())
            if now and not (now & before) and len(now) == self.workers:
                return
            time.sleep(0.05)
        raise RuntimeError("the reload did not replace the workers" + self.log())

    def stop(self):
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGQUIT)
        except ProcessLookupError:
            pass
        for _ in range(200):
            try:
                os.kill(self.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
        self.pid = None

    def log(self):
        try:
            with open(os.path.join(self.prefix, "logs", "error.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-3000:]
        except OSError:
            return ""


class Keys:
    """Key files under the prefix, one per distinct secret, mode 0600."""

    def __init__(self, prefix):
        self.dir = os.path.join(prefix, "keys")
        self.files = {}

    def file_for(self, secret):
        if secret not in self.files:
            path = os.path.join(self.dir, "k%d" % len(self.files))
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            # One "\n" more: the reader drops one line break, so a secret that
            # itself ends in a line break stays whole (one ending in "\r" is
            # written as it is, or "\r\n" would go).
            os.write(fd, secret if secret.endswith(b"\r") else secret + b"\n")
            os.close(fd)
            self.files[secret] = path
        return self.files[secret]


def get(port, target, headers=None, conn=None):
    c = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", target, headers=headers or {})
    r = c.getresponse()
    body = r.read()
    if conn is None:
        c.close()
    return r.status, body, r


# 1. The shared corpus through the tests' build ------------------------------

def key_lines(keys, secrets):
    """The signedlink_key lines of a table, or None when nginx cannot hold it."""
    lines = b""
    for kid, secret in secrets.items():
        if "\x00" in kid or len(kid.encode()) > 4000:
            return None  # an nginx configuration text holds no NUL, and 4 KiB at most
        if not secret:
            continue  # an empty secret is no secret: the kid is simply absent
        lines += b"    signedlink_key " + quoted(kid) + b" " + keys.file_for(secret).encode() + b";\n"
    if not lines:
        # "signedlink on" wants a key; one that no link of the corpus names
        # leaves the table without a secret for any of them.
        lines = b"    signedlink_key no-such-key-0b6f2d " + keys.file_for(b"unused") .encode() + b";\n"
    return lines


def corpus_tests(args, corpus):
    prefix = os.path.join(args.prefix, "corpus")
    shutil.rmtree(prefix, ignore_errors=True)
    ngx = Nginx(prefix, os.path.join(args.modules, "ngx_http_signedlink_test_module.so"), workers=2)
    keys = Keys(prefix)
    port = free_port()
    tables = [{k: bytes.fromhex(v) for k, v in t["secrets"].items()} for t in corpus["key_tables"]]
    others = [("others" in t) for t in corpus["key_tables"]]

    locations = {}  # settings tuple -> location number
    body = []

    def location(key_table, leeway, expected_kid=None, expected_base=None, max_len=None):
        key = (tuple(sorted(key_table.items())), leeway, expected_kid, expected_base, max_len)
        if key in locations:
            return locations[key]
        lines = key_lines(keys, key_table)
        if lines is None:
            return None
        n = len(locations)
        locations[key] = n
        conf = b"  location /c/%d/ {\n    signedlink on;\n    signedlink_mode variables;\n" % n + lines
        if leeway != "0":
            conf += b"    signedlink_leeway " + leeway.encode() + b";\n"
        if expected_kid is not None:
            conf += b"    signedlink_expected_kid " + quoted(expected_kid) + b";\n"
        if expected_base is not None:
            conf += b"    signedlink_base_url " + quoted(expected_base) + b";\n"
        if max_len is not None:
            conf += b"    signedlink_max_link_length " + max_len.encode() + b";\n"
        conf += (b"    signedlink_link $corpus_link;\n    signedlink_test_now $http_x_now;\n"
                 b"    return 200 \"$signedlink_status" + b"$sep$signedlink_kid$sep$signedlink_base_url"
                 b"$sep$signedlink_expires_at$sep$signedlink_nonce$sep$signedlink_claims\";\n  }\n")
        body.append(conf)
        return n

    work = []  # (name, location, link bytes, now, want verdict, opened or None)
    num_skipped = {"table with a secret for every key identifier": 0, "key identifier with NUL or over 4 KiB": 0,
                   "link holding an escape that clients add": 0}
    for c in corpus["cases"]:
        link = c["link"].encode() if "link" in c else bytes.fromhex(c["link_hex"])
        if others[c["keys"]]:
            num_skipped["table with a secret for every key identifier"] += 3
            continue
        if not survives_transport(link):
            num_skipped["link holding an escape that clients add"] += 3
            continue
        for setting in ("none", "kid", "base"):
            n = location(tables[c["keys"]], c["leeway"],
                         c["expected_kid"] if setting == "kid" else None,
                         c["expected_base_url"] if setting == "base" else None)
            if n is None:
                num_skipped["key identifier with NUL or over 4 KiB"] += 1
                continue
            work.append((c["name"] + " (" + setting + ")", n, link, c["now"], c["verdicts"][setting],
                         c.get("opened") if c["verdicts"][setting] == "VALID" else None))

    num_lookup_skipped = 0
    for c in corpus["lookup_cases"]:
        table, expressible = {}, True
        for kid, a in c["lookup"].items():
            if a["kind"] == "secret":
                table[kid] = bytes.fromhex(a["hex"])
            elif a["kind"] == "text":
                table[kid] = a["text"].encode()
            elif a["kind"] in ("none", "empty"):
                table[kid] = b""
            else:
                expressible = False  # a key table cannot fail or answer a non-secret
        if not expressible:
            num_lookup_skipped += 1
            continue
        n = location(table, c["leeway"], c.get("expected_kid"), c.get("expected_base_url"), c.get("max_link_len"))
        work.append((c["name"] + " (lookup case)", n, c["link"].encode(), c["now"], c["reason"], None))

    ngx.write_conf(b"  map $signedlink_target $corpus_link {\n    \"~(?s)^/c/[0-9]+/(?<sl_link>.*)$\" $sl_link;\n  }\n"
                   b"  map $uri $sep { default \"\n--sl--\n\"; }\n"
                   b"  server {\n    listen 127.0.0.1:%d;\n" % port + b"".join(body) + b"  }\n", b"warn")
    ngx.start()
    try:
        def run(chunk):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            bad = []
            for name, n, link, now, want, opened in chunk:
                status, resp, _ = get(port, "/c/%d/" % n + escape_target(link), {"X-Now": now}, conn)
                parts = resp.split(SEP, 5)
                if b"\x00" in link:
                    # nginx itself answers 400 to a target with "%00", before
                    # any module runs: such a link never reaches the module.
                    if status != 400:
                        bad.append("%s: a link with NUL got HTTP %d, not 400" % (name, status))
                    continue
                if status != 200 or len(parts) != 6:
                    bad.append("%s: HTTP %d %r" % (name, status, resp[:200]))
                    continue
                got = parts[0].decode()
                if got != want:
                    bad.append("%s: %s, want %s" % (name, got, want))
                elif opened is not None:
                    fields = [p.decode("utf-8", "surrogateescape") for p in parts[1:]]
                    wanted = [opened["kid"], opened["base_url"], opened["expires_at"], opened["link_nonce"],
                              opened["claims_json"]]
                    if fields != wanted:
                        bad.append("%s: opened %r, want %r" % (name, fields, wanted))
            conn.close()
            return bad

        chunks = [work[i::4] for i in range(4)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for bad in pool.map(run, chunks):
                for b in bad:
                    fail("corpus: " + b)
    finally:
        ngx.stop()
    print("corpus: %d requests in %d locations (%d of them links with NUL, refused by nginx with 400); "
          "skipped: %s; lookup cases skipped: %d (a failing or non-secret answer)" % (
              len(work), len(locations), sum(1 for w in work if b"\x00" in w[2]), num_skipped, num_lookup_skipped))
    if len(work) < 10000:
        fail("corpus: only %d requests ran" % len(work))

    # Settings, refused or accepted when nginx reads the configuration.
    num_settings = 0
    for list_name in ("settings_errors", "settings_ok"):
        for e in corpus[list_name]:
            conf = b"    signedlink on;\n"
            if not e.get("missing_lookup"):
                conf += b"    signedlink_key k1 " + keys.file_for(b"secret-1").encode() + b";\n"
            label = e["key_label"].encode() if "key_label" in e else (
                bytes.fromhex(e["key_label_hex"]) if "key_label_hex" in e else None)
            if label is not None and b"\x00" in label:
                print("settings: skipped %r (an nginx configuration text cannot hold NUL)" % e["name"])
                continue
            if label is not None:
                conf += b"    signedlink_key_label " + quoted(label) + b";\n"
            if "leeway" in e:
                conf += b"    signedlink_leeway " + e["leeway"].encode() + b";\n"
            if "max_link_len" in e:
                conf += b"    signedlink_max_link_length " + e["max_link_len"].encode() + b";\n"
            for field, directive in (("expected_kid", b"signedlink_expected_kid"),
                                     ("expected_base_url", b"signedlink_base_url")):
                if field in e:
                    conf += b"    " + directive + b" " + quoted(e[field]) + b";\n"
                if field + "_hex" in e:
                    conf += b"    " + directive + b" " + quoted(bytes.fromhex(e[field + "_hex"])) + b";\n"
            ngx.write_conf(b"  server {\n    listen 127.0.0.1:%d;\n    location / {\n" % port + conf +
                           b"    }\n  }\n", b"warn")
            ok, message = ngx.test_conf()
            if ok != (list_name == "settings_ok"):
                fail("settings %s: %r: nginx -t %s: %s" % (list_name, e["name"], "accepted" if ok else "refused",
                                                          message.strip()))
            num_settings += 1
    print("settings: %d entries checked with nginx -t" % num_settings)


# 2. The module a server loads -----------------------------------------------

class Minter:
    def __init__(self, cli, prefix):
        self.cli = cli
        self.dir = os.path.join(prefix, "mint")
        os.makedirs(self.dir, exist_ok=True)

    def mint(self, secret, kid, base, ttl=600, extra=""):
        path = os.path.join(self.dir, "s")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, secret)
        os.close(fd)
        doc = '{"id":"tt-marker-claims","ttlSec":%d%s}' % (ttl, extra)
        r = subprocess.run([self.cli, "mint", "--secret-file", path, kid, base, doc], capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("mint failed: " + r.stderr.decode())
        return r.stdout.rstrip(b"\n")


def target_of(link, base):
    assert link.startswith(base)
    return escape_target(link[len(base):])


def server_tests(args):
    prefix = os.path.join(args.prefix, "server")
    shutil.rmtree(prefix, ignore_errors=True)
    ngx = Nginx(prefix, os.path.join(args.modules, "ngx_http_signedlink_module.so"), workers=2)
    keys = os.path.join(prefix, "keys")
    minter = Minter(args.cli, prefix)
    port, port2 = free_port(), free_port()
    base = "http://127.0.0.1:%d" % port
    host_base = "http://127.0.0.1:%d" % port2
    secrets = {"k1": b"first secret \xe2\x9c\x93", "k2": b"second secret", "curl": b"curl secret"}

    def write_key(name, secret, mode=0o600):
        path = os.path.join(keys, name)
        if os.path.exists(path):
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, mode)
        os.write(fd, secret + b"\n")
        os.close(fd)
        os.chmod(path, mode)
        return path.encode()

    curl_keys = b"".join(b"      signedlink_key " + quoted(kid) + b" " + write_key("curl%d" % i, secrets["curl"]) +
                         b";\n" for i, (kid, _) in enumerate(CURL_COLUMN))

    # Deny mode answers in the access phase, after "return" would have
    # answered (rewrite phase): the locations serve a file instead.
    os.makedirs(os.path.join(prefix, "html"), exist_ok=True)
    with open(os.path.join(prefix, "html", "ok"), "w") as f:
        f.write("ok")
    serve = b"root " + os.path.join(prefix, "html").encode() + b"; try_files /ok =500;"

    def conf(key_lines):
        b = base.encode()
        return (b"  signedlink_single_use_zone once 1m;\n  signedlink_single_use_zone tiny 32k;\n" + key_lines +
                b"  server {\n    listen 127.0.0.1:%d reuseport;\n" % port +
                b"    add_header X-Worker $pid always;\n"
                b"    location /r/ { signedlink on; signedlink_base_url " + b + b"; add_header X-Claims "
                b"$signedlink_claims; " + serve + b" }\n"
                b"    location /vars/ { signedlink on; signedlink_mode variables; signedlink_base_url " + b +
                b"/vars; return 200 \"$signedlink_status $signedlink_kid $signedlink_expires_at "
                b"$signedlink_nonce\"; }\n"
                b"    location /hidden/ { signedlink on; signedlink_refusal_status 404; signedlink_base_url " + b +
                b"/hidden; " + serve + b" }\n"
                b"    location /once/ { signedlink on; signedlink_single_use once; signedlink_base_url " + b +
                b"/once; " + serve + b" }\n"
                b"    location /tiny/ { signedlink on; signedlink_single_use tiny; signedlink_base_url " + b +
                b"/tiny; " + serve + b" }\n"
                # An internal redirect checks the link again, in the same zone:
                # the request's own nonce is not a replay.
                b"    location /redir/ { signedlink on; signedlink_single_use once; signedlink_base_url " + b +
                b"/redir; try_files /no-such-file @redirected; }\n"
                b"    location @redirected { signedlink on; signedlink_single_use once; signedlink_base_url " + b +
                b"/redir; add_header X-Kid $signedlink_kid; " + serve + b" }\n"
                # error_page to a location without the module: the verdict goes along.
                b"    location /err/ { signedlink on; signedlink_base_url " + b + b"/err; error_page 403 410 = @why; "
                + serve + b" }\n"
                b"    location @why { return 200 \"why: $signedlink_status\"; }\n"
                b"  }\n"
                # No expected base URL: the link starts with the scheme and the Host header.
                b"  server {\n    listen 127.0.0.1:%d;\n    location / {\n      signedlink on;\n" % port2 +
                curl_keys + b"      add_header X-Kid $signedlink_kid;\n      " + serve + b"\n    }\n  }\n")

    k1 = write_key("k1", secrets["k1"])
    ngx.write_conf(conf(b"  signedlink_key k1 " + k1 + b";\n"), b"debug")
    ngx.start()
    try:
        def check(where, target, want_status, want_body=None, headers=None):
            status, resp, r = get(port, target, headers)
            if status != want_status or (want_body is not None and resp != want_body):
                fail("%s: HTTP %d %r, want %d %r" % (where, status, resp[:120], want_status, want_body))
            return r

        def link_for(where, secret=secrets["k1"], kid="k1", ttl=600):
            """The request target of a new link under base + where."""
            return target_of(minter.mint(secret, kid, base + where, ttl=ttl), base.encode())

        valid = minter.mint(secrets["k1"], "k1", base)
        t_valid = target_of(valid, base.encode())
        tampered = bytearray(valid)
        tampered[valid.rindex(b".") - 3] ^= 1
        status, _, r = get(port, t_valid)
        claims = r.getheader("X-Claims") or ""
        if status != 200 or "tt-marker-claims" not in claims:
            fail("deny mode: a valid link gave %d %r" % (status, claims))
        check("expired", link_for("", ttl=-30), 410, b"EXPIRED")
        check("tampered", target_of(bytes(tampered), base.encode()), 403, b"BAD_SIGNATURE")
        check("garbage", "/r/garbage", 403, b"MALFORMED")
        check("unknown key", link_for("", secret=b"x", kid="k9"), 403, b"UNKNOWN_KEY")
        check("404 mode, expired", link_for("/hidden", ttl=-30), 404, b"Not Found")
        check("404 mode, unknown key", link_for("/hidden", kid="k9"), 404, b"Not Found")
        check("404 mode, valid", link_for("/hidden"), 200, b"ok")
        status, resp, _ = get(port, link_for("/vars", ttl=-30))
        words = resp.split(b" ")
        if status != 200 or len(words) != 4 or words[0] != b"EXPIRED" or words[1] != b"k1" or len(words[3]) != 16:
            fail("variables mode: %d %r" % (status, resp))
        check("variables mode, garbage", "/vars/x", 200, b"MALFORMED   ")
        check("error_page to a location without the module", link_for("/err", ttl=-30), 200, b"why: EXPIRED")
        check("error_page, valid", link_for("/err"), 200, b"ok")

        # Key files that others may read are refused, with the reason.
        loose = write_key("loose", secrets["k2"], 0o640)
        saved = open(ngx.conf, "rb").read()
        ngx.write_conf(conf(b"  signedlink_key k2 " + loose + b";\n"), b"debug")
        ok, message = ngx.test_conf()
        if ok or "accessible by its group or by others" not in message:
            fail("a key file of mode 0640 was not refused clearly: %r" % message)
        with open(ngx.conf, "wb") as f:
            f.write(saved)

        # Reload: k2 added, k1's secret rotated in its file.
        t_k2 = link_for("", secret=secrets["k2"], kid="k2")
        check("k2 before the reload", t_k2, 403, b"UNKNOWN_KEY")
        rotated = b"rotated first secret"
        secrets["rotated"] = rotated
        write_key("k1", rotated)
        k2 = write_key("k2", secrets["k2"])
        ngx.write_conf(conf(b"  signedlink_key k1 " + k1 + b";\n  signedlink_key k2 " + k2 + b";\n"), b"debug")
        ngx.reload()
        check("k2 after the reload", t_k2, 200)
        check("the old k1 secret after the rotation", t_valid, 403, b"BAD_SIGNATURE")
        check("the new k1 secret", link_for("", secret=rotated), 200)

        # Single use across two workers: one link sent on 16 connections at
        # once, for several links.
        pids = set()
        target = None
        for _ in range(6):
            target = link_for("/once", secret=rotated)

            def one(_):
                s, b, r = get(port, target)
                return s, b, r.getheader("X-Worker")

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                results = list(pool.map(one, range(16)))
            pids |= {w for _, _, w in results}
            accepted = [r for r in results if r[0] == 200]
            replayed = [r for r in results if r[0] == 403 and r[1] == b"REPLAYED"]
            if len(accepted) != 1 or len(replayed) != 15:
                fail("single use: %d accepted, %d replayed of 16" % (len(accepted), len(replayed)))
        if len(pids) < 2:
            fail("single use: every request went to one worker (%s)" % pids)
        ngx.reload()
        check("a used link after a reload", target, 403, b"REPLAYED")
        t_redir = link_for("/redir", secret=rotated)
        r = check("single use through an internal redirect", t_redir, 200, b"ok")
        if r.getheader("X-Kid") != "k1":
            fail("the redirected location has no verdict: X-Kid %r" % r.getheader("X-Kid"))
        check("single use through an internal redirect, again", t_redir, 403, b"REPLAYED")

        # A zone too small for every nonce refuses what it cannot record, and
        # never accepts a replay.
        links = [link_for("/tiny", secret=rotated, ttl=3600) for _ in range(400)]
        num_ok = num_full = 0
        for t in links:
            s, b, _ = get(port, t)
            num_ok += s == 200
            num_full += s == 503 and b == b"REPLAY_STORE_FULL"
        for t in links[:50]:
            if get(port, t)[0] == 200:
                fail("a full zone accepted a replay")
        if num_full == 0 or num_ok + num_full != len(links):
            fail("full zone: %d accepted, %d refused as full, of %d" % (num_ok, num_full, len(links)))
        print("single use: workers %s; the 32k zone held %d nonces and refused %d links" % (
            sorted(pids), num_ok, num_full))

        curl_column(port2, minter, secrets["curl"], host_base)
    finally:
        ngx.stop()

    # Nothing secret or claim-bearing from the module, even at debug level.
    with open(os.path.join(prefix, "logs", "error.log"), "rb") as f:
        log = f.read()
    for name, secret in secrets.items():
        if secret in log:
            fail("the error log holds the secret of %s" % name)
    for line in log.split(b"\n"):
        if b"signedlink" in line and b"tt-marker-claims" in line:
            fail("the module wrote claims to the error log: %r" % line[:200])
    full = [line for line in log.split(b"\n") if b'single-use zone "tiny" is full' in line]
    if not full:
        fail("the error log does not say that the zone is full")
    for line in log.split(b"\n"):
        if b"signedlink" in line and b"/r/v2." in line:
            fail("the module wrote a link to the error log: %r" % line[:200])
    if b"signedlink: VALID" not in log:
        fail("the debug log does not show the module's verdicts (is the log at debug level?)")


# The key identifiers of the client table, and whether a link with each
# arrives intact when curl is given the link as its URL.
CURL_COLUMN = [("2026-01.k_1~", True), ("a-._~", True), ("clé", True), ("k 1", False), ("k%41", True),
               ("k?1", True), ("k#1", False)]


def curl_column(port, minter, secret, base):
    if shutil.which("curl") is None:
        fail("curl is not installed (Debian package curl)")
        return
    for kid, want in CURL_COLUMN:
        link = minter.mint(secret, kid, base)
        r = subprocess.run(["curl", "-s", "-g", "-o", "/dev/null", "-D", "-", "-w", "\n%{http_code}",
                            link.decode()], capture_output=True)
        headers, _, code = r.stdout.rpartition(b"\n")
        body = b"".join(line[len(b"X-Kid: "):].rstrip(b"\r") for line in headers.split(b"\n")
                        if line.lower().startswith(b"x-kid: "))
        arrived = code == b"200" and body == kid.encode()
        if arrived != want:
            fail("curl column: key identifier %r: %s (HTTP %s %r), the table says %s" % (
                kid, "arrives" if arrived else "does not arrive", code.decode(), body[:80], want))
    print("curl column: %s" % ", ".join("%s %s" % (k, "yes" if w else "no") for k, w in CURL_COLUMN))


def readme_config_test(args):
    """The README's complete configuration passes "nginx -t" (its TLS lines
    dropped and its files pointed into a scratch prefix)."""
    prefix = os.path.join(args.prefix, "readme")
    shutil.rmtree(prefix, ignore_errors=True)
    ngx = Nginx(prefix, os.path.join(args.modules, "ngx_http_signedlink_module.so"))
    with open(os.path.join(ROOT, "server", "nginx", "README.md"), encoding="utf-8") as f:
        text = f.read()
    conf = text.split("```nginx\n", 1)[1].split("```", 1)[0]
    conf = conf.replace("modules/ngx_http_signedlink_module.so", ngx.module)
    conf = "\n".join(line for line in conf.split("\n") if "ssl" not in line)
    conf = conf.replace("listen 443", "listen 127.0.0.1:%d" % free_port())
    for kid in ("2026-01", "2026-02"):
        path = os.path.join(prefix, "keys", kid + ".key")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, b"secret of " + kid.encode())
        os.close(fd)
        conf = conf.replace("/etc/nginx/signedlink/%s.key" % kid, path)
    conf = conf.replace("/var/log/nginx/", os.path.join(prefix, "logs") + "/")
    tmp = os.path.join(prefix, "tmp")
    conf = conf.replace("http {\n", "http {\n" + "".join("    %s_temp_path %s/%s;\n" % (k, tmp, k) for k in
                                                        ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")), 1)
    conf = ("pid logs/nginx.pid;\nlock_file logs/nginx.lock;\nerror_log logs/error.log;\n" +
            worker_user(prefix) + conf)
    with open(ngx.conf, "w") as f:
        f.write(conf)
    ok, message = ngx.test_conf()
    if not ok:
        fail("the README's configuration: nginx -t: " + message)
    print("README configuration: nginx -t %s" % ("passed" if ok else "failed"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--modules", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--cli", required=True)
    p.add_argument("--corpus", default=os.path.join(ROOT, "vectors", "corpus.json"))
    p.add_argument("--only", choices=["corpus", "server"])
    p.add_argument("--valgrind", action="store_true",
                   help="run nginx under valgrind (memcheck), its reports in PREFIX/valgrind.*; slow")
    args = p.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.modules = os.path.abspath(args.modules)
    args.cli = os.path.abspath(args.cli)
    with open(args.corpus, encoding="utf-8") as f:
        corpus = json.load(f)
    if args.valgrind:
        os.makedirs(args.prefix, exist_ok=True)
        for name in os.listdir(args.prefix):
            if name.startswith("valgrind."):
                os.unlink(os.path.join(args.prefix, name))
        Nginx.wrapper = ["valgrind", "-q", "--error-exitcode=9", "--log-file=%s/valgrind.%%p" % args.prefix]
    if args.only != "server":
        corpus_tests(args, corpus)
    if args.only != "corpus":
        server_tests(args)
        readme_config_test(args)
    if args.valgrind:
        for name in sorted(os.listdir(args.prefix)):
            if name.startswith("valgrind."):
                with open(os.path.join(args.prefix, name), errors="replace") as f:
                    report = f.read()
                if report.strip():
                    fail("valgrind (%s):\n%s" % (name, report[:3000]))
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("nginx module: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
