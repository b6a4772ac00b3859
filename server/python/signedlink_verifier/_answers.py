"""What a middleware answers for a refused link: 403 with the reason word as the only body, or
404 "Not Found" for every refusal when the server should tell a prober nothing; 410 for an
expired link unless set otherwise; 503 when the key lookup failed (an outage of the key store,
not a bad link)."""

from __future__ import annotations

from typing import Optional, Tuple

from ._core import EXPIRED, KEY_LOOKUP_FAILED, SettingsError

_PHRASES = {403: "Forbidden", 404: "Not Found", 410: "Gone", 503: "Service Unavailable"}


class Answers:
    """Answers maps a refusal to its status and body. refuse_with is 403 (the default: the body
    is the reason word) or 404 (the body is "Not Found", for every refusal, the expired ones
    included unless expired_status is given); expired_status defaults to 410 (with 403) or 404.
    A failed key lookup is always 503."""

    __slots__ = ("refuse_with", "expired_status")

    def __init__(self, refuse_with: int = 403, expired_status: Optional[int] = None) -> None:
        if refuse_with not in (403, 404):
            raise SettingsError("refuse_with is 403 or 404")
        if expired_status is None:
            expired_status = 410 if refuse_with == 403 else 404
        if isinstance(expired_status, bool) or not isinstance(expired_status, int) or \
                not 400 <= expired_status <= 499:
            raise SettingsError("expired_status is a 4xx status code")
        self.refuse_with, self.expired_status = refuse_with, expired_status

    def answer(self, reason: str) -> Tuple[int, str, bytes]:
        """answer returns (status, reason phrase, body) for a refused link's reason."""
        if reason == KEY_LOOKUP_FAILED:
            status = 503
        elif reason == EXPIRED:
            status = self.expired_status
        else:
            status = self.refuse_with
        if self.refuse_with == 404:
            body = b"Not Found" if status == 404 else _PHRASES.get(status, "").encode()
        else:
            body = reason.encode("ascii")
        return status, _PHRASES.get(status, "Client Error"), body
