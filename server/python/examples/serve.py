#!/usr/bin/env python3
"""A small server that checks signed links, for trying the middleware and for load tests.

    serve.py --port 8080 --key k1=/etc/links/k1.key --key k0=/etc/links/k0.key \\
             --base https://links.example [--leeway 30] [--server wsgi|asgi]
    serve.py --port 8080 --key-dir /etc/links/keys --base https://links.example

It listens on 127.0.0.1 only and answers 200 with the claims JSON (exactly as sealed) for a valid
link, 403 with the reason word for a refused one, 410 for an expired one and 503 when the key
lookup fails (--plain: 200 "ok" for every request, unchecked, as a load test's baseline). A key
file holds one secret (one trailing line break dropped); in --key-dir every
file is a key named by its file name. A key file that its group or others may read is refused.

--server wsgi (the default) runs the WSGI middleware in the standard library's wsgiref server,
one thread per connection, with keep-alive for HTTP/1.1 clients and Nagle's algorithm off
(TCP_NODELAY): wsgiref writes the status and headers and then the body in separate sends, and
with Nagle on the body waits for the client's delayed ACK, about 40 ms a response. Its handler
passes the raw request target as REQUEST_URI, which the middleware needs for links holding
escapes of their own. --server asgi runs the ASGI middleware in uvicorn (Debian:
python3-uvicorn) on a socket made here with IPPROTO_TCP: asyncio sets TCP_NODELAY on the
connections of such a socket only, and one made with socket.socket() alone (as a socket handed to
uvicorn often is) answers keep-alive requests about 40 ms late. Nothing is logged per
request: a link is a bearer token, and the access log would hold every one.
"""

import argparse
import os
import re
import socket
import socketserver
import stat
import sys
from wsgiref.simple_server import ServerHandler, WSGIRequestHandler, WSGIServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from signedlink_verifier import SettingsError, Verifier  # noqa: E402
from signedlink_verifier.asgi import SignedLinkASGIMiddleware  # noqa: E402
from signedlink_verifier.wsgi import RESULT_KEY, SignedLinkMiddleware  # noqa: E402

_KID = re.compile(r"[A-Za-z0-9._~-]+\Z")


def read_key(path):
    """read_key returns the secret in path, refusing a file its group or others may read."""
    with open(path, "rb") as f:
        mode = os.fstat(f.fileno()).st_mode
        if mode & (stat.S_IRWXG | stat.S_IRWXO):
            raise SystemExit("serve.py: %s may be read by its group or others (chmod 600 it)" %
                             path)
        data = f.read()
    data = data[:-2] if data.endswith(b"\r\n") else data[:-1] if data.endswith(b"\n") else data
    if not data:
        raise SystemExit("serve.py: %s is empty" % path)
    return data


def load_keys(pairs, key_dir):
    keys = {}
    for pair in pairs:
        kid, sep, path = pair.partition("=")
        if not sep:
            raise SystemExit("serve.py: --key takes KID=FILE")
        keys[kid] = read_key(path)
    if key_dir:
        for name in sorted(os.listdir(key_dir)):
            if _KID.match(name) and os.path.isfile(os.path.join(key_dir, name)):
                keys[name] = read_key(os.path.join(key_dir, name))
    if not keys:
        raise SystemExit("serve.py: no keys: give --key KID=FILE or --key-dir DIR")
    return keys


def claims_app(environ, start_response):
    """The application behind the middleware: the claims of the valid link, as sealed."""
    body = environ[RESULT_KEY].claims_json.encode("utf-8")
    start_response("200 OK", [("Content-Type", "application/json"),
                              ("Content-Length", str(len(body)))])
    return [body]


async def claims_asgi(scope, receive, send):
    body = scope["signedlink.result"].claims_json.encode("utf-8")
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", b"application/json"),
                            (b"content-length", str(len(body)).encode())]})
    await send({"type": "http.response.body", "body": body})


def plain_app(environ, start_response):
    start_response("200 OK", [("Content-Type", "text/plain"), ("Content-Length", "2")])
    return [b"ok"]


async def plain_asgi(scope, receive, send):
    await send({"type": "http.response.start", "status": 200,
                "headers": [(b"content-type", b"text/plain"), (b"content-length", b"2")]})
    await send({"type": "http.response.body", "body": b"ok"})


class KeepAliveServerHandler(ServerHandler):
    """wsgiref's response writer; a response without a Content-Length (which wsgiref does not
    chunk) ends its connection, so that keep-alive never leaves a client waiting."""

    def cleanup_headers(self):
        super().cleanup_headers()
        if "Content-Length" not in self.headers:
            self.headers["Connection"] = "close"
            self.request_handler.close_connection = True


class RawTargetHandler(WSGIRequestHandler):
    """wsgiref's handler with keep-alive for HTTP/1.1, Nagle's algorithm off, no access log, and
    the request target exactly as it arrived in REQUEST_URI."""

    disable_nagle_algorithm = True  # socketserver sets TCP_NODELAY on the connection
    protocol_version = "HTTP/1.1"

    def get_environ(self):
        environ = super().get_environ()
        line = self.raw_requestline.decode("iso-8859-1").rstrip("\r\n").split(" ")
        if len(line) == 3:
            environ["REQUEST_URI"] = line[1]  # before http.server folds a leading "//"
        return environ

    def log_message(self, format, *args):  # noqa: A002  (the base class's name)
        pass

    def handle(self):
        self.close_connection = True
        while True:
            self.raw_requestline = self.rfile.readline(65537)
            if len(self.raw_requestline) > 65536:
                self.requestline = self.request_version = self.command = ""
                self.send_error(414)
                return
            if not self.raw_requestline or not self.parse_request():
                return
            if self.request_version != "HTTP/1.1" or self.headers.get("Content-Length", "0") \
                    != "0" or "Transfer-Encoding" in self.headers:
                self.close_connection = True  # a body is not read: the connection ends after it
            handler = KeepAliveServerHandler(self.rfile, self.wfile, self.get_stderr(),
                                             self.get_environ(), multithread=True)
            handler.request_handler = self
            handler.http_version = self.request_version[5:] if \
                self.request_version in ("HTTP/1.0", "HTTP/1.1") else "1.0"
            handler.run(self.server.get_app())
            if self.close_connection:
                return


class ThreadingWSGIServer(socketserver.ThreadingMixIn, WSGIServer):
    daemon_threads = True
    allow_reuse_address = True


def make_wsgi_server(port, app):
    """make_wsgi_server returns the threaded wsgiref server on 127.0.0.1:port (0: any free port)."""
    server = ThreadingWSGIServer(("127.0.0.1", port), RawTargetHandler)
    server.set_app(app)
    return server


def main(argv=None):
    p = argparse.ArgumentParser(description="Serve the claims of signed links on 127.0.0.1.")
    p.add_argument("--port", type=int, default=8080, help="port on 127.0.0.1 (0: any free port)")
    p.add_argument("--key", action="append", default=[], metavar="KID=FILE",
                   help="a key identifier and the file of its secret (repeatable)")
    p.add_argument("--key-dir", help="a folder of key files, each named by its key identifier")
    p.add_argument("--base", required=True, help="the expected base URL of the links")
    p.add_argument("--request-base",
                   help="what the request target is relative to, behind a proxy that strips a "
                        "path prefix (default: the origin of --base)")
    p.add_argument("--leeway", type=int, default=0, help="seconds accepted after expiry")
    p.add_argument("--max-link-len", type=int, default=8192)
    p.add_argument("--server", choices=("wsgi", "asgi"), default="wsgi")
    p.add_argument("--plain", action="store_true",
                   help="answer every request 200 without checking it (a load test's baseline)")
    p.add_argument("--nagle", action="store_true",
                   help="leave Nagle's algorithm on (wsgi; for comparison in benchmarks only)")
    args = p.parse_args(argv)
    if args.nagle:
        RawTargetHandler.disable_nagle_algorithm = False
    keys = load_keys(args.key, args.key_dir)
    try:
        verifier = Verifier(keys, expected_base_url=args.base, leeway_seconds=args.leeway,
                            max_link_len=args.max_link_len)
    except SettingsError as e:
        raise SystemExit("serve.py: %s" % e)
    wsgi_app, asgi_app = claims_app, claims_asgi
    if args.plain:
        wsgi_app, asgi_app = plain_app, plain_asgi
    if args.server == "asgi":
        try:
            import uvicorn
        except ImportError:
            raise SystemExit("serve.py: --server asgi needs uvicorn (Debian: python3-uvicorn)")
        # asyncio turns Nagle off (TCP_NODELAY) only on sockets made with IPPROTO_TCP; one made
        # with socket.socket() alone answers keep-alive requests about 40 ms late
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", args.port))
        sock.listen(1024)  # connections wait in the backlog until uvicorn accepts them
        print("listening on http://127.0.0.1:%d (asgi)" % sock.getsockname()[1], flush=True)
        app = asgi_app if args.plain else SignedLinkASGIMiddleware(
            asgi_app, verifier, request_base_url=args.request_base)
        uvicorn.Server(uvicorn.Config(app, log_level="warning", access_log=False,
                                      interface="asgi3", lifespan="off")).run(sockets=[sock])
        return 0
    server = make_wsgi_server(args.port, wsgi_app if args.plain else SignedLinkMiddleware(
        wsgi_app, verifier, request_base_url=args.request_base))
    print("listening on http://127.0.0.1:%d (wsgi)" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
