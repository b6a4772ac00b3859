"""WSGI middleware (PEP 3333) that verifies the link of every request before the application
sees it. The application runs only for a valid link, and finds the Result in
environ["signedlink.result"]; a refused link gets the answer of Answers (403 with the reason word,
or 404; 410 for an expired link; 503 when the key lookup failed). Nothing is logged.

    from signedlink_verifier import Verifier
    from signedlink_verifier.wsgi import SignedLinkMiddleware
    verifier = Verifier(secrets.get, expected_base_url="https://links.example")
    app = SignedLinkMiddleware(app, verifier)
"""

from __future__ import annotations

from typing import Any, Callable, Dict, Iterable, Optional

from ._answers import Answers
from ._core import SettingsError, Verifier, _valid_text
from ._request import link_from_wsgi

__all__ = ["SignedLinkMiddleware", "RESULT_KEY"]

RESULT_KEY = "signedlink.result"


class SignedLinkMiddleware:
    """SignedLinkMiddleware wraps a WSGI application. verifier is a Verifier with a plain lookup
    (it runs in the server's worker thread). The link is the origin of the verifier's expected
    base URL (or, without one, the request's scheme and Host) followed by the request target
    (link_from_wsgi): the target holds the base URL's path already. Behind a proxy that strips a
    path prefix, request_base_url is what the target is relative to
    ("https://links.example/app"), put before it as it stands. refuse_with, expired_status and
    not_found_body are as in signedlink_verifier._answers.Answers."""

    def __init__(self, app: Callable[..., Iterable[bytes]], verifier: Verifier, *,
                 request_base_url: Optional[str] = None, refuse_with: int = 403,
                 expired_status: Optional[int] = None, not_found_body: str = "Not Found") -> None:
        if not isinstance(verifier, Verifier):
            raise SettingsError("verifier is a signedlink_verifier.Verifier")
        self.app, self.verifier = app, verifier
        self.request_base_url = _valid_text(request_base_url, "request_base_url")
        self.answers = Answers(refuse_with, expired_status, not_found_body)

    def __call__(self, environ: Dict[str, Any],
                 start_response: Callable[..., Any]) -> Iterable[bytes]:
        link = link_from_wsgi(environ, self.verifier.expected_base_url,
                              request_base_url=self.request_base_url)
        result = self.verifier.verify(link)
        environ[RESULT_KEY] = result
        if result.valid:
            return self.app(environ, start_response)
        status, phrase, body = self.answers.answer(result.reason)
        start_response("%d %s" % (status, phrase),
                       [("Content-Type", "text/plain; charset=utf-8"),
                        ("Content-Length", str(len(body))), ("Cache-Control", "no-store")])
        return [body]
