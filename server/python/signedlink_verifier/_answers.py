"""What a middleware answers for a refused link: 403 with the reason word as the only body, or
404 ("Not Found" or no body) for every refusal when the server should tell a prober nothing; 410
for an expired link unless set otherwise; 503 when the key lookup failed (an outage of the key
store, not a bad link)."""

from __future__ import annotations

from typing import Optional, Tuple

from ._core import EXPIRED, KEY_LOOKUP_FAILED, SettingsError

_PHRASES = {403: "Forbidden", 404: "Not Found", 410: "Gone", 503: "Service Unavailable"}


class Answers:
    """Answers maps a refusal to its status and body. refuse_with is 403 (the default) or 404,
    for every refusal, the expired ones included unless expired_status is given; expired_status
    defaults to 410 (with 403) or 404. A failed key lookup is always 503: the server's fault, and
    worth a retry. A 404 has not_found_body as its body ("Not Found", or "" for none); every
    other answer the reason word alone."""

    __slots__ = ("refuse_with", "expired_status", "not_found_body")

    def __init__(self, refuse_with: int = 403, expired_status: Optional[int] = None,
                 not_found_body: str = "Not Found") -> None:
        if refuse_with not in (403, 404) or isinstance(refuse_with, bool):
            raise SettingsError("refuse_with is 403 or 404")
        if expired_status is None:
            expired_status = 410 if refuse_with == 403 else 404
        if isinstance(expired_status, bool) or not isinstance(expired_status, int) or \
                not 400 <= expired_status <= 499:
            raise SettingsError("expired_status is a 4xx status code")
        if not isinstance(not_found_body, str):
            raise SettingsError("not_found_body is a str")
        self.refuse_with, self.expired_status = refuse_with, expired_status
        self.not_found_body = not_found_body.encode("utf-8")

    def answer(self, reason: str) -> Tuple[int, str, bytes]:
        """answer returns (status, reason phrase, body) for a refused link's reason."""
        if reason == KEY_LOOKUP_FAILED:
            status = 503
        elif reason == EXPIRED:
            status = self.expired_status
        else:
            status = self.refuse_with
        body = self.not_found_body if status == 404 else reason.encode("ascii")
        return status, _PHRASES.get(status, "Client Error"), body
