"""The link of an HTTP request: the origin (scheme and host) of the expected base URL, or the
request's own scheme and Host, followed by the request target as the client sent it (which holds
the base URL's path already), with exactly the percent-escapes undone that clients add (the bytes
of the path percent-encode set: C0 controls, space, '"', "#", "<", ">", "?", "`", "{", "}", DEL;
and bytes 0x80 to 0xFF). Every other escape ("%41", "%2F", "%25") and every unescaped byte stays.
Behind a proxy that strips a path prefix, request_base_url names what the target is relative to
instead (such as "https://links.example/app"), and is put before it as it stands.

The functions return bytes, which the verifier decodes: a target that is not UTF-8 once unescaped
is MALFORMED there, like any link that is not text.

WSGI (PEP 3333) hands the path over decoded, as PATH_INFO in latin-1, which loses the raw target:
link_from_wsgi takes REQUEST_URI or RAW_URI when the server sets them (mod_wsgi, uWSGI, gunicorn,
and the examples' wsgiref handler), and otherwise rebuilds the target from SCRIPT_NAME, PATH_INFO
and QUERY_STRING. That rebuild is exact for every link whose text holds no escape of its own (no
"%" followed by two hex digits before the query); such a link comes out decoded and fails its
signature (and servers built on http.server fold a leading "//" of the path into one "/"). ASGI
gives the raw path (raw_path) and query_string: link_from_asgi uses them, and falls back on the
decoded path the same way when a server leaves raw_path out.
"""

from __future__ import annotations

import re
from typing import Any, Iterable, Mapping, Optional, Tuple, Union

__all__ = ["unescape_target", "origin_of", "link_from_request", "link_from_wsgi",
           "link_from_asgi"]

# The escapes to undo, in either case: %00-%1F, %20, %22, %23, %3C, %3E, %3F, %60, %7B, %7D, %7F
# and %80-%FF.
_UNDONE = re.compile(rb"%(?:[01][0-9A-Fa-f]|2[023]|3[CcEeFf]|60|7[BbDdFf]|[89A-Fa-f][0-9A-Fa-f])")


def _byte_of(match: "re.Match[bytes]") -> bytes:
    return bytes((int(match.group()[1:], 16),))


def _as_bytes(text: Union[str, bytes, bytearray, memoryview]) -> bytes:
    if isinstance(text, str):
        # A native WSGI string holds bytes as latin-1 characters; other text is taken as UTF-8.
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError:
            return text.encode("utf-8", "surrogateescape")
    return bytes(text)


def _origin_form(target: bytes) -> bytes:
    """The path and query of a target in absolute form ("https://host/p?q" gives "/p?q")."""
    if target.startswith(b"/"):
        return target
    scheme_end = target.find(b"://")
    if scheme_end <= 0 or not re.fullmatch(rb"[A-Za-z][A-Za-z0-9+.-]*", target[:scheme_end]):
        return target  # "*", or a form this rule does not know: left as it is
    rest = target[scheme_end + 3:]
    cut = len(rest)
    for mark in (b"/", b"?"):
        at = rest.find(mark)
        if 0 <= at < cut:
            cut = at
    return rest[cut:]


def unescape_target(target: Union[str, bytes, bytearray, memoryview]) -> bytes:
    """unescape_target returns the request target's path and query with the clients' escapes
    undone. A str is taken as latin-1 (as WSGI servers give the request line) when it can be,
    else as UTF-8."""
    raw = _origin_form(_as_bytes(target))
    return _UNDONE.sub(_byte_of, raw) if b"%" in raw else raw


def origin_of(base_url: str) -> str:
    """origin_of returns the scheme and host of a base URL ("https://h:8443/app" gives
    "https://h:8443"): everything before the first "/", "?" or "#" after "://", or, without
    "://", before the first "/"."""
    start = base_url.find("://")
    start = 0 if start < 0 else start + 3
    end = len(base_url)
    for mark in ("/", "?", "#") if start else ("/",):
        at = base_url.find(mark, start)
        if 0 <= at < end:
            end = at
    return base_url[:end]


def _base(expected_base_url: Optional[str], request_base_url: Optional[str]) -> Optional[bytes]:
    """What precedes the target, or None for the request's own scheme and host."""
    if request_base_url is not None:
        base = request_base_url.rstrip("/")
    elif expected_base_url is not None:
        base = origin_of(expected_base_url)
    else:
        return None
    return base.encode("utf-8", "surrogateescape")


def link_from_wsgi(environ: Mapping[str, Any], expected_base_url: Optional[str] = None, *,
                   request_base_url: Optional[str] = None) -> bytes:
    """link_from_wsgi returns the link of a WSGI request: the origin of expected_base_url (or
    request_base_url as it stands, every trailing "/" removed; by default wsgi.url_scheme, "://"
    and the Host header) followed by the request target."""
    base = _base(expected_base_url, request_base_url)
    if base is None:
        host = environ.get("HTTP_HOST")
        if not host:
            host = environ.get("SERVER_NAME", "") + ":" + str(environ.get("SERVER_PORT", ""))
        base = _as_bytes(environ.get("wsgi.url_scheme", "http") + "://" + host)
    raw = environ.get("REQUEST_URI") or environ.get("RAW_URI")
    if raw:
        return base + unescape_target(raw)
    # Rebuilt from the decoded path: every escape in it is already undone (see the module's text).
    path = _as_bytes(environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", ""))
    query = environ.get("QUERY_STRING", "")
    return base + path + (b"?" + unescape_target(query) if query else b"")


def _header(headers: Iterable[Tuple[bytes, bytes]], name: bytes) -> Optional[bytes]:
    for key, value in headers:
        if key.lower() == name:
            return bytes(value)
    return None


def link_from_asgi(scope: Mapping[str, Any], expected_base_url: Optional[str] = None, *,
                   request_base_url: Optional[str] = None) -> bytes:
    """link_from_asgi returns the link of an ASGI HTTP request: the origin of expected_base_url
    (or request_base_url as it stands; by default the scope's scheme, "://" and the Host header)
    followed by raw_path and query_string with the clients' escapes undone."""
    base = _base(expected_base_url, request_base_url)
    if base is None:
        host = _header(scope.get("headers", ()), b"host")
        if host is None:
            server = scope.get("server") or ("", None)
            host = (str(server[0]) + ("" if server[1] is None else ":%d" % server[1])).encode()
        scheme: str = scope.get("scheme", "http")
        base = scheme.encode("ascii", "replace") + b"://" + host
    raw_path = scope.get("raw_path")
    if raw_path is not None:
        target = unescape_target(raw_path)
    else:
        path: str = scope.get("root_path", "") + scope.get("path", "")
        target = path.encode("utf-8", "surrogateescape")
    query: bytes = scope.get("query_string", b"")
    return base + target + (b"?" + unescape_target(query) if query else b"")


def link_from_request(request: Union[Mapping[str, Any], str, bytes],
                      expected_base_url: Optional[str] = None, *,
                      request_base_url: Optional[str] = None) -> bytes:
    """link_from_request returns the link of a request: a WSGI environ, an ASGI scope, or the
    request target itself (as on the request line; then a base URL is required)."""
    if isinstance(request, (str, bytes, bytearray, memoryview)):
        base = _base(expected_base_url, request_base_url)
        if base is None:
            raise TypeError("link_from_request needs a base URL with a bare request target")
        return base + unescape_target(request)
    if "REQUEST_METHOD" in request:
        return link_from_wsgi(request, expected_base_url, request_base_url=request_base_url)
    if request.get("type") in ("http", "websocket"):
        return link_from_asgi(request, expected_base_url, request_base_url=request_base_url)
    raise TypeError("link_from_request takes a WSGI environ, an ASGI HTTP or WebSocket scope, or "
                    "a request target")
