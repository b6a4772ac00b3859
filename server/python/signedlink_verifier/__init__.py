"""signedlink_verifier checks signed links on a server and opens their sealed claims.

    from signedlink_verifier import Verifier
    verifier = Verifier(secrets.get, expected_base_url="https://links.example")  # once
    result = verifier.verify(link)                                               # per link
    if result.valid: use(result.claims)
    else: log(result.reason)

verify_link and verify_link_async are the raising forms (LinkRefused, a subclass per reason);
link_from_request turns an HTTP request target back into the link; signedlink_verifier.wsgi and
signedlink_verifier.asgi hold middleware. Settings errors are SettingsError (a ValueError), and
refusals are never ValueErrors. Needs the "cryptography" package (Debian: python3-cryptography).
"""

from ._core import (BAD_SIGNATURE, BASE_URL_MISMATCH, CANNOT_OPEN, DEFAULT_KEY_LABEL,
                    DEFAULT_MAX_LINK_LEN, EXPIRED, KEY_LOOKUP_FAILED, MALFORMED, REASONS,
                    UNKNOWN_KEY, VALID, AsyncKeyLookup, BadSignature, BaseUrlMismatch, CannotOpen,
                    KeyLookup, KeyLookupFailed, LinkExpired, LinkRefused, MalformedLink, Result,
                    Secret, SettingsError, UnknownKey, Verifier, now_seconds_of, verify_link,
                    verify_link_async)
from ._request import (link_from_asgi, link_from_request, link_from_wsgi, origin_of,
                       unescape_target)

#: The name of the refusal before this version; it is no longer a ValueError.
LinkError = LinkRefused

__all__ = [
    "VALID", "MALFORMED", "BASE_URL_MISMATCH", "UNKNOWN_KEY", "KEY_LOOKUP_FAILED",
    "BAD_SIGNATURE", "EXPIRED", "CANNOT_OPEN", "REASONS", "DEFAULT_KEY_LABEL",
    "DEFAULT_MAX_LINK_LEN", "Result", "Verifier", "SettingsError", "LinkRefused", "LinkError",
    "MalformedLink", "BaseUrlMismatch", "UnknownKey", "KeyLookupFailed", "BadSignature",
    "LinkExpired", "CannotOpen", "verify_link", "verify_link_async", "now_seconds_of",
    "link_from_request", "link_from_wsgi", "link_from_asgi", "unescape_target", "origin_of",
    "Secret",
    "KeyLookup", "AsyncKeyLookup",
]
