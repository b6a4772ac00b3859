"""The middleware behind real servers on 127.0.0.1: the example's wsgiref server (raw target in
REQUEST_URI), wsgiref's own handler (the decoded PATH_INFO only) and uvicorn (ASGI), with
Python's urllib as the client. Checks the client table (which key identifiers and base URLs
survive a trip through urllib), the answers (403, 404, 410, 503, the result on the request), and
the shared corpus sent as requests, each link split into its expected base URL and the target a
client sends for it."""

import asyncio
import http.client
import importlib.util
import itertools
import os
import re
import signal
import socket
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from wsgiref.simple_server import WSGIRequestHandler

from support import CORPUS, PACKAGE_ROOT, load_json, mint

from signedlink_verifier import Verifier, origin_of
from signedlink_verifier.asgi import SignedLinkASGIMiddleware
from signedlink_verifier.wsgi import SignedLinkMiddleware

try:
    import uvicorn
except ImportError:  # the step needs it: scripts/deps/python.list
    raise SystemExit("test_serving needs uvicorn (Debian: python3-uvicorn)")

_spec = importlib.util.spec_from_file_location(
    "serve_example", os.path.join(PACKAGE_ROOT, "examples", "serve.py"))
serve = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(serve)

SECRET = b"secret-1"
CLAIMS = '{"e":1,"id":"tt0133093","v":1}'


class QuietHandler(WSGIRequestHandler):
    """wsgiref's own handler as it stands (no REQUEST_URI), without its access log."""

    def log_message(self, format, *args):  # noqa: A002
        pass


class Router:
    """One app per configuration, picked by the request's X-Config header; WSGI and ASGI."""

    def __init__(self):
        self.wsgi, self.asgi = {}, {}

    def add(self, name, verifier, **kw):
        self.wsgi[name] = SignedLinkMiddleware(serve.claims_app, verifier, **kw)
        self.asgi[name] = SignedLinkASGIMiddleware(serve.claims_asgi, verifier, **kw)

    def __call__(self, environ, start_response):
        return self.wsgi[environ.get("HTTP_X_CONFIG", "open")](environ, start_response)

    async def asgi_app(self, scope, receive, send):
        name = dict(scope["headers"]).get(b"x-config", b"open").decode()
        await self.asgi[name](scope, receive, send)


def start_servers(router, in_child=False):
    """Starts the three servers on free ports; returns {name: origin} and a stop function. With
    in_child, they serve from a forked child process, so that the client in this process does
    not compete with them for one interpreter lock."""
    raw = serve.make_wsgi_server(0, router)
    plain = serve.ThreadingWSGIServer(("127.0.0.1", 0), QuietHandler)
    plain.set_app(router)
    # IPPROTO_TCP spelled out: asyncio sets TCP_NODELAY only on sockets made with it
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP)
    sock.bind(("127.0.0.1", 0))
    sock.listen(128)
    origins = {"wsgi": "http://127.0.0.1:%d" % raw.server_address[1],
               "wsgi-decoded": "http://127.0.0.1:%d" % plain.server_address[1],
               "asgi": "http://127.0.0.1:%d" % sock.getsockname()[1]}
    asgi = uvicorn.Server(uvicorn.Config(router.asgi_app, log_level="warning", access_log=False,
                                         interface="asgi3", lifespan="off"))
    if in_child:
        pid = os.fork()
        if pid == 0:  # the child serves until it is told to stop
            try:
                for s in (raw, plain):
                    threading.Thread(target=s.serve_forever, daemon=True).start()
                asgi.run(sockets=[sock])
            finally:
                os._exit(0)

        def stop_child():
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            for s in (raw, plain):
                s.server_close()
            sock.close()
        return origins, stop_child
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (raw, plain)]
    threads.append(threading.Thread(target=asgi.run, kwargs={"sockets": [sock]}, daemon=True))
    for t in threads:
        t.start()
    deadline = time.monotonic() + 10
    while not asgi.started and time.monotonic() < deadline:
        time.sleep(0.01)

    def stop():
        for s in (raw, plain):
            s.shutdown()
            s.server_close()
        asgi.should_exit = True
        threads[2].join(10)
    return origins, stop


def fetch(url, config="open"):
    """(status, body) of urllib's GET of url, or ("not sent", error) when urllib refuses it."""
    request = urllib.request.Request(url, headers={"X-Config": config})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except (UnicodeEncodeError, http.client.InvalidURL) as e:
        return "not sent", type(e).__name__


def outcome(status, body):
    return {200: "VALID", 410: "EXPIRED"}.get(status, body if status in (403, 503) else status)


class ServingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.router = Router()
        cls.origins, cls.stop = start_servers(cls.router)
        any_kid = Verifier(lambda kid: SECRET)
        cls.router.add("open", any_kid)
        for name, origin in cls.origins.items():
            app = Verifier(SECRET, expected_base_url=origin + "/app")
            cls.router.add("app-" + name, app)
            cls.router.add("app-stripped-" + name, app, request_base_url=origin + "/app")

    @classmethod
    def tearDownClass(cls):
        cls.stop()

    def test_client_table_for_urllib(self):
        # (key identifier or base path, urlopen(link), urlopen(quote(link, safe=":/?%"))) on
        # the servers that see the raw target; wsgi-decoded differs where noted.
        table = [
            ("k", "a-._~", "VALID", "VALID"),
            ("k", "2026-01.k_1~", "VALID", "VALID"),
            ("k", "clé", "not sent", "VALID"),
            ("k", "k 1", "not sent", "VALID"),
            ("k", "k%41", "VALID", "VALID"),
            ("k", "k?1", "VALID", "VALID"),
            ("k", "k#1", "MALFORMED", "VALID"),
            ("k", "k/1", "VALID", "VALID"),
            ("k", 'k"1', "VALID", "VALID"),
            ("k", "k{1}", "VALID", "VALID"),
            ("k", "k|1", "VALID", "BAD_SIGNATURE"),  # quote() escapes "|", which stays escaped
            ("base", "/app", "VALID", "VALID"),
            ("base", "/a b", "not sent", "VALID"),
            ("base", "/é", "not sent", "VALID"),
            ("base", "/a%2Fb", "VALID", "VALID"),
        ]
        # wsgiref's PATH_INFO undoes every escape: "k%41" reads "kA", and the "%7C" quote()
        # makes of "|" reads "|" again (the base URL is not signed)
        decoded = {"k%41": "BAD_SIGNATURE", "k|1": "VALID"}
        expires = int(time.time()) + 600
        for server, origin in self.origins.items():
            for what, text, plain, quoted in table:
                # each key identifier under a base URL without and with a path
                links = [mint(SECRET, "k1", origin + text, CLAIMS, expires)] if what == "base" \
                    else [mint(SECRET, text, base, CLAIMS, expires)
                          for base in (origin, origin + "/app")]
                for link, (how, quote, want) in itertools.product(
                        links, (("plain", False, plain), ("quoted", True, quoted))):
                    url = urllib.parse.quote(link, safe=":/?%") if quote else link
                    if server == "wsgi-decoded" and want != "not sent":
                        want = decoded.get(text, want)
                    with self.subTest(server=server, case=text, client=how, link=link[:40]):
                        status, body = fetch(url)
                        self.assertEqual(want, "not sent" if status == "not sent" else
                                         outcome(status, body))
                        if status == 200:
                            self.assertEqual(CLAIMS, body)

    def test_base_url_with_a_path(self):
        expires = int(time.time()) + 600
        for server, origin in self.origins.items():
            link = mint(SECRET, "k1", origin + "/app", CLAIMS, expires)
            stripped = origin + link[len(origin + "/app"):]  # as a proxy that strips /app sends it
            with self.subTest(server):
                # the origin before a target that holds the base URL's path already
                self.assertEqual((200, CLAIMS), fetch(link, "app-" + server))
                self.assertEqual((403, "BASE_URL_MISMATCH"), fetch(stripped, "app-" + server))
                # what a stripped target is relative to, as it stands
                self.assertEqual((200, CLAIMS), fetch(stripped, "app-stripped-" + server))
                self.assertEqual((403, "BASE_URL_MISMATCH"), fetch(link, "app-stripped-" + server))

    def test_answers(self):
        now = int(time.time())
        fresh, expired = now + 600, now - 1
        answers = [
            ({}, mint(SECRET, "k1", "", CLAIMS, fresh), 200, CLAIMS),
            ({}, mint(b"other", "k1", "", CLAIMS, fresh), 403, "BAD_SIGNATURE"),
            ({}, mint(SECRET, "k1", "", CLAIMS, expired), 410, "EXPIRED"),
            ({}, mint(SECRET, "k2", "", CLAIMS, fresh), 403, "UNKNOWN_KEY"),
            ({}, mint(SECRET, "k3", "", CLAIMS, fresh), 503, "KEY_LOOKUP_FAILED"),
            ({}, "/r/v2.nothing", 403, "MALFORMED"),
            ({"refuse_with": 404}, mint(b"other", "k1", "", CLAIMS, fresh), 404, "Not Found"),
            ({"refuse_with": 404}, mint(SECRET, "k1", "", CLAIMS, expired), 404, "Not Found"),
            ({"refuse_with": 404}, mint(SECRET, "k1", "", CLAIMS, fresh), 200, CLAIMS),
            ({"expired_status": 403}, mint(SECRET, "k1", "", CLAIMS, expired), 403, "EXPIRED"),
            ({"refuse_with": 404, "not_found_body": ""}, "/r/v2.nothing", 404, ""),
            ({"refuse_with": 404}, mint(SECRET, "k3", "", CLAIMS, fresh), 503,
             "KEY_LOOKUP_FAILED"),
        ]

        def sync_lookup(kid):
            if kid == "k3":
                raise ConnectionError("key store down")
            return {"k1": SECRET}.get(kid)

        async def async_lookup(kid):
            await asyncio.sleep(0)
            return sync_lookup(kid)

        for i, (kw, link, status, body) in enumerate(answers):
            self.router.wsgi["answer%d" % i] = SignedLinkMiddleware(
                serve.claims_app, Verifier(sync_lookup), **kw)
            self.router.asgi["answer%d" % i] = SignedLinkASGIMiddleware(
                serve.claims_asgi, Verifier(async_lookup), **kw)
            for server in ("wsgi", "asgi"):
                with self.subTest(server=server, want=(status, body), settings=kw):
                    self.assertEqual((status, body),
                                     fetch(self.origins[server] + link, "answer%d" % i))

    def test_websocket_handshake_is_checked(self):
        async def ws_app(scope, receive, send):
            await receive()
            await send({"type": "websocket.accept"})
            await send({"type": "websocket.close", "code": 1000})

        self.router.asgi["ws"] = SignedLinkASGIMiddleware(ws_app, Verifier({"k1": SECRET}))
        now = int(time.time())
        host, port = self.origins["asgi"][7:].split(":")
        for link, want in ((mint(SECRET, "k1", "", CLAIMS, now + 600), b"101"),
                           (mint(SECRET, "k1", "", CLAIMS, now - 1), b"403"),
                           (mint(b"other", "k1", "", CLAIMS, now + 600), b"403")):
            with self.subTest(want=want), socket.create_connection((host, int(port)), 10) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\nX-Config: ws\r\n\r\n" %
                           (link, host, port)).encode())
                self.assertEqual(want, s.recv(4096).split(b" ")[1])

    def test_keep_alive_on_one_connection(self):
        link = mint(SECRET, "k1", "", CLAIMS, int(time.time()) + 600)
        for server in ("wsgi", "asgi"):
            conn = http.client.HTTPConnection(self.origins[server][7:], timeout=10)
            try:
                for _ in range(3):
                    conn.request("GET", link)
                    r = conn.getresponse()
                    self.assertEqual((200, CLAIMS.encode()), (r.status, r.read()))
                    self.assertFalse(r.will_close, server)
            finally:
                conn.close()


# The bytes a client escapes in a URL it sends (as the request rule expects): everything the
# rule undoes but "?", which a client sends as it is.
_CLIENT_ESCAPES = set(range(0x21)) | {0x22, 0x23, 0x3C, 0x3E, 0x60, 0x7B, 0x7D} | \
    set(range(0x7F, 0x100))
_UNDONE = re.compile(rb"%(?:[01][0-9A-Fa-f]|2[023]|3[CcEeFf]|60|7[BbDdFf]|[89A-Fa-f][0-9A-Fa-f])")


def client_target(raw):
    return "".join("%%%02X" % b if b in _CLIENT_ESCAPES else chr(b) for b in raw)


class CorpusRequestsTest(unittest.TestCase):
    """Every corpus case with an expected base URL, as a request to each server that sees the
    raw target, through one keep-alive connection each."""

    def test_corpus_as_requests(self):
        corpus = load_json(CORPUS)
        router = Router()
        requests, skipped, unsendable = [], 0, 0
        for i, c in enumerate(corpus["cases"]):
            base = c["expected_base_url"]
            origin = origin_of(base).encode()  # a client sends the rest: the path and query
            link = c["link"].encode() if "link" in c else bytes.fromhex(c["link_hex"])
            rest = link[len(origin):]
            if not link.startswith(origin) or not rest.startswith(b"/"):
                # no request target for this origin: a link no such request can carry
                self.assertIn(c["verdicts"]["base"], ("BASE_URL_MISMATCH", "MALFORMED"))
                skipped += 1
                continue
            if _UNDONE.search(rest) or rest.endswith(b"?"):
                unsendable += 1  # the client's escapes could not be told from the link's own
                continue
            table = corpus["key_tables"][c["keys"]]

            def secret_for(kid, table=table):
                found = table["secrets"].get(kid, table.get("others"))
                return None if found is None else bytes.fromhex(found)

            router.add(str(i), Verifier(secret_for, key_label=corpus["label"],
                                        leeway_seconds=int(c["leeway"]), expected_base_url=base,
                                        clock=lambda now=int(c["now"]): now))
            requests.append((str(i), client_target(rest), c))
        self.assertLess(unsendable, len(requests) // 10, "most cases run as requests")
        origins, stop = start_servers(router, in_child=True)
        failures = []

        def send(server, share):
            conn = http.client.HTTPConnection(origins[server][7:], timeout=30)
            try:
                for name, target, c in share:
                    conn.request("GET", target, headers={"X-Config": name})
                    r = conn.getresponse()
                    body = r.read().decode()
                    want = c["verdicts"]["base"]
                    got = outcome(r.status, body)
                    if got != want or (want == "VALID" and body != c["opened"]["claims_json"]):
                        failures.append("%s via %s: %s, not %s" % (c["name"], server, got, want))
            finally:
                conn.close()

        try:
            # four keep-alive connections per server, both servers at once
            threads = [threading.Thread(target=send, args=(server, requests[k::4]))
                       for server in ("wsgi", "asgi") for k in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual([], failures[:20])
        finally:
            stop()
        print("\ncorpus as requests: %d cases on each of wsgi and asgi; %d without a target for "
              "their origin, %d with escapes of their own" % (len(requests), skipped, unsendable))


class ExampleServerTest(unittest.TestCase):
    """examples/serve.py as a process: key files, both servers, a key file others may read."""

    def test_example_server(self):
        import subprocess
        import sys
        import tempfile
        tool = os.path.join(PACKAGE_ROOT, "examples", "serve.py")
        base = "https://links.example"
        with tempfile.TemporaryDirectory() as folder:
            key = os.path.join(folder, "k1")
            with open(key, "wb") as f:
                f.write(SECRET + b"\n")
            os.chmod(key, 0o644)
            refused = subprocess.run([sys.executable, tool, "--port", "0", "--key-dir", folder,
                                      "--base", base], capture_output=True, text=True, timeout=30)
            self.assertNotEqual(0, refused.returncode)
            self.assertIn("chmod 600", refused.stderr)
            os.chmod(key, 0o600)
            now = int(time.time())
            for server in ("wsgi", "asgi"):
                with self.subTest(server):
                    proc = subprocess.Popen([sys.executable, tool, "--port", "0", "--key",
                                             "k1=" + key, "--base", base + "/", "--server",
                                             server], stdout=subprocess.PIPE, text=True)
                    try:
                        origin = proc.stdout.readline().split()[2]
                        self.assertTrue(origin.startswith("http://127.0.0.1:"), origin)
                        for link, want in ((mint(SECRET, "k1", base, CLAIMS, now + 600),
                                            (200, CLAIMS)),
                                           (mint(SECRET, "k2", base, CLAIMS, now + 600),
                                            (403, "UNKNOWN_KEY")),
                                           (mint(SECRET, "k1", base, CLAIMS, now - 1),
                                            (410, "EXPIRED"))):
                            self.assertEqual(want, fetch(origin + link[len(base):]))
                    finally:
                        proc.terminate()
                        proc.wait(10)
                        proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
