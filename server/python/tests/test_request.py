"""Tests of the link of a request: the escapes that are undone and those that stay, targets in
absolute form, and the link read from a WSGI environ (raw target or the decoded path) and from an
ASGI scope."""

import re
import unittest

import support  # noqa: F401  (the package on sys.path)

from signedlink_verifier import (link_from_asgi, link_from_request, link_from_wsgi, origin_of,
                                 unescape_target)


UNDONE_ESCAPE = re.compile(
    rb"%(?:[01][0-9A-Fa-f]|2[023]|3[CcEeFf]|60|7[BbDdFf]|[89A-Fa-f][0-9A-Fa-f])")


class UnescapeTest(unittest.TestCase):
    def test_table(self):
        undone = [bytes([b]) for b in list(range(0x20)) + [0x20, 0x22, 0x23, 0x3C, 0x3E, 0x3F, 0x60,
                                                         0x7B, 0x7D, 0x7F] + list(range(0x80, 0x100))]
        for b in range(256):
            for digits in ("%02X" % b, "%02x" % b):
                with self.subTest(escape=digits):
                    got = unescape_target("/a%" + digits + "b")
                    want = b"/a" + bytes([b]) + b"b" if bytes([b]) in undone else \
                        ("/a%" + digits + "b").encode()
                    self.assertEqual(want, got)
        cases = [
            ("/r/v2.cl%C3%A9.1", "/r/v2.clé.1".encode()),
            ("/r/v2.k%201", b"/r/v2.k 1"),
            ("/r/v2.k%41", b"/r/v2.k%41"),
            ("/r/v2.k%2F1%25", b"/r/v2.k%2F1%25"),
            ("/r/v2.k?1.x", b"/r/v2.k?1.x"),
            ("/r/v2.k%3F1", b"/r/v2.k?1"),
            ("/r/v2.k%3f1%23", b"/r/v2.k?1#"),
            ("/%", b"/%"), ("/%4", b"/%4"), ("/%G0", b"/%G0"), ("/%%41", b"/%%41"),
            ("/%2541", b"/%2541"), ("/%C3%", b"/\xc3%"), ("/%ff%FE", b"/\xff\xfe"),
            ("https://links.example/app/r/v2.k%20?q", b"/app/r/v2.k ?q"),
            ("http://h", b""), ("HTTP://h?x", b"?x"), ("*", b"*"),
            (b"/raw\xc3\xa9", "/rawé".encode()),
            ("/latin-1 \xe9", b"/latin-1 \xe9"),  # a native string of bytes, as WSGI gives them
        ]
        for target, want in cases:
            with self.subTest(target=target):
                self.assertEqual(want, unescape_target(target))

    def test_link_from_a_bare_target(self):
        # the origin of the expected base URL: the target holds the base URL's path already
        self.assertEqual(b"https://h/app/r/v2.k 1",
                         link_from_request("/app/r/v2.k%201", "https://h/app//"))
        # behind a proxy that strips /app: what the target is relative to, as it stands
        self.assertEqual(b"https://h/app/r/v2.k", link_from_request(
            "/r/v2.k", "https://h/app", request_base_url="https://h/app/"))
        with self.assertRaises(TypeError):
            link_from_request("/r/v2.k")

    def test_origin_of(self):
        for base, origin in (("https://h", "https://h"), ("https://h:8443/app/", "https://h:8443"),
                             ("https://h?x=/y", "https://h"), ("https://h#f/", "https://h"),
                             ("https://пример.рф/ä", "https://пример.рф"), ("", ""),
                             ("/app", ""), ("h/app", "h"), ("https://", "https://")):
            with self.subTest(base):
                self.assertEqual(origin, origin_of(base))


class RoundTripTest(unittest.TestCase):
    def test_what_a_client_escapes_comes_back(self):
        # A client escapes the path percent-encode set and bytes 0x80-0xFF (not "?", which it
        # sends as it is); undoing them gives every link back that has no such escape of its own.
        import random
        rng = random.Random(20)
        escaped = set(range(0x21)) | {0x22, 0x23, 0x3C, 0x3E, 0x60, 0x7B, 0x7D} | \
            set(range(0x7F, 0x100))
        alphabet = list(range(256)) + [ord("%")] * 40 + list(b"0123456789abcdefABCDEF") * 4
        for _ in range(3000):
            link = b"/" + bytes(rng.choice(alphabet) for _ in range(rng.randrange(12)))
            sent = "".join("%%%02X" % b if b in escaped else chr(b) for b in link)
            got = unescape_target(sent)
            own = UNDONE_ESCAPE.search(link)
            if own is None:
                self.assertEqual(link, got, sent)
            else:  # an escape of the link's own is undone too: the one ambiguity of the rule
                self.assertNotEqual(link, got, sent)


class RequestTest(unittest.TestCase):
    def test_wsgi_environ(self):
        base = {"REQUEST_METHOD": "GET", "wsgi.url_scheme": "https", "HTTP_HOST": "h:8443"}
        cases = [
            ({"REQUEST_URI": "/r/v2.k%41.x?y%20"}, None, b"https://h:8443/r/v2.k%41.x?y "),
            ({"RAW_URI": "/a%C3%A9"}, "https://links.example/a", "https://links.example/aé".encode()),
            # the decoded path: exact but for escapes of the link's own (k%41 reads as kA)
            ({"SCRIPT_NAME": "/app", "PATH_INFO": "/r/v2.k A\xc3\xa9", "QUERY_STRING": "1%20.x"},
             None, "https://h:8443/app/r/v2.k Aé?1 .x".encode()),
            ({"PATH_INFO": "/p", "QUERY_STRING": ""}, None, b"https://h:8443/p"),
            ({"PATH_INFO": "/p", "HTTP_HOST": "", "SERVER_NAME": "s", "SERVER_PORT": "80",
              "wsgi.url_scheme": "http"}, None, b"http://s:80/p"),
        ]
        for extra, base_url, want in cases:
            with self.subTest(extra):
                environ = dict(base, **extra)
                self.assertEqual(want, link_from_wsgi(environ, base_url))
                self.assertEqual(want, link_from_request(environ, base_url))

    def test_asgi_scope(self):
        base = {"type": "http", "scheme": "https", "headers": [(b"host", b"h")],
                "server": ("127.0.0.1", 8000)}
        cases = [
            ({"raw_path": b"/r/v2.k%41%20", "query_string": b"q%3F", "path": "/r/v2.kA "}, None,
             b"https://h/r/v2.k%41 ?q?"),
            ({"raw_path": b"/app/x", "query_string": b""}, "https://l/app", b"https://l/app/x"),
            ({"path": "/r/v2.ké", "root_path": "/app", "query_string": b""}, None,
             "https://h/app/r/v2.ké".encode()),
            ({"raw_path": b"/x", "headers": []}, None, b"https://127.0.0.1:8000/x"),
        ]
        for extra, base_url, want in cases:
            with self.subTest(extra):
                scope = dict(base, **extra)
                self.assertEqual(want, link_from_asgi(scope, base_url))
                self.assertEqual(want, link_from_request(scope, base_url))


if __name__ == "__main__":
    unittest.main()
