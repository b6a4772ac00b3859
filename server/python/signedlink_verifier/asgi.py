"""ASGI middleware that verifies the link of every HTTP request before the application sees it,
with the verifier's async lookup (verify_async: the lookup may be an async function). The
application runs only for a valid link and finds the Result in scope["signedlink.result"] and in
scope["state"]["signedlink_result"] (request.state.signedlink_result where the framework wraps the
state); a refused link gets the answer of Answers (403 with the reason word, or 404; 410 for an
expired link; 503 when the key lookup failed). A WebSocket handshake is checked the same way and
refused (the server answers 403) unless its link is valid; lifespan scopes pass through. Nothing
is logged.

    from signedlink_verifier import Verifier
    from signedlink_verifier.asgi import SignedLinkASGIMiddleware
    app = SignedLinkASGIMiddleware(app, Verifier(fetch_secret, expected_base_url="https://h"))
"""

from __future__ import annotations

from typing import Any, Awaitable, Callable, Dict, Optional

from ._answers import Answers
from ._core import SettingsError, Verifier, _valid_text
from ._request import link_from_asgi

__all__ = ["SignedLinkASGIMiddleware", "RESULT_KEY", "STATE_KEY"]

RESULT_KEY = "signedlink.result"
STATE_KEY = "signedlink_result"

Receive = Callable[[], Awaitable[Dict[str, Any]]]
Send = Callable[[Dict[str, Any]], Awaitable[None]]


class SignedLinkASGIMiddleware:
    """SignedLinkASGIMiddleware wraps an ASGI application; the settings are those of
    signedlink_verifier.wsgi.SignedLinkMiddleware."""

    def __init__(self, app: Callable[[Dict[str, Any], Receive, Send], Awaitable[None]],
                 verifier: Verifier, *, request_base_url: Optional[str] = None,
                 refuse_with: int = 403, expired_status: Optional[int] = None,
                 not_found_body: str = "Not Found") -> None:
        if not isinstance(verifier, Verifier):
            raise SettingsError("verifier is a signedlink_verifier.Verifier")
        self.app, self.verifier = app, verifier
        self.request_base_url = _valid_text(request_base_url, "request_base_url")
        self.answers = Answers(refuse_with, expired_status, not_found_body)

    async def __call__(self, scope: Dict[str, Any], receive: Receive, send: Send) -> None:
        kind = scope.get("type")
        if kind not in ("http", "websocket"):  # lifespan: nothing to check
            await self.app(scope, receive, send)
            return
        link = link_from_asgi(scope, self.verifier.expected_base_url,
                              request_base_url=self.request_base_url)
        result = await self.verifier.verify_async(link)
        scope = dict(scope)
        scope[RESULT_KEY] = result
        state: Any = dict(scope.get("state") or {})
        state[STATE_KEY] = result
        scope["state"] = state
        if result.valid:
            await self.app(scope, receive, send)
            return
        if kind == "websocket":
            # Closing before accepting makes the server refuse the handshake with a 403.
            await receive()  # websocket.connect
            await send({"type": "websocket.close", "code": 1008})
            return
        status, _, body = self.answers.answer(result.reason)
        await send({"type": "http.response.start", "status": status,
                    "headers": [(b"content-type", b"text/plain; charset=utf-8"),
                                (b"content-length", str(len(body)).encode()),
                                (b"cache-control", b"no-store")]})
        await send({"type": "http.response.body", "body": body})
