"""The verifier: settings checked once, then each link read by the rules of
docs/verifying-links.md, with the same reasons in the same order as every other verifier.

A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is the
first 16 bytes of HMAC-SHA-256 (RFC 2104), keyed by the secret's bytes, over
"v2.<kid>.<exp>.<nonce>.<random>.<payload>". The payload is the base64url text of a 12-byte
nonce, the AES-256-GCM (NIST SP 800-38D) ciphertext of the claims JSON and its 16-byte tag,
sealed without associated data under SHA-256(secret || key label || kid). The base URL and the
route are not signed.

The five fields after the key identifier never hold ".", so the link is cut at its last five
dots. The key identifier may hold ".", "/" and even "/r/v2.", and so may the base URL, so every
"/r/v2." before those fields is a candidate split (at most 8), tried left to right; the signature
covers the key identifier, so no two candidates can both verify. An expected base URL or key
identifier pins the one split instead. Every step is linear in the link's length, and a link
longer than the length limit is refused before any other work.

Key material: Python's str and bytes cannot be wiped, so the secret as the lookup returns it, the
derived AES key (hashlib returns it as bytes, and AESGCM keeps a reference) stay in freed memory
until it is reused. The verifier keeps no key material beyond a call; its own copy of the secret
is a bytearray wiped before the call returns.
"""

from __future__ import annotations

import binascii
import datetime
import functools
import hashlib
import hmac
import inspect
import json
import re
import time
from dataclasses import dataclass, field
from typing import Any, Awaitable, Callable, List, Mapping, Optional, Tuple, Union

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

__all__ = [
    "VALID", "MALFORMED", "BASE_URL_MISMATCH", "UNKNOWN_KEY", "KEY_LOOKUP_FAILED",
    "BAD_SIGNATURE", "EXPIRED", "CANNOT_OPEN", "REASONS",
    "Result", "Verifier", "SettingsError", "LinkRefused", "MalformedLink", "BaseUrlMismatch",
    "UnknownKey", "KeyLookupFailed", "BadSignature", "LinkExpired", "CannotOpen",
    "verify_link", "verify_link_async", "Secret", "KeyLookup", "AsyncKeyLookup",
]

VALID = "VALID"
MALFORMED = "MALFORMED"
BASE_URL_MISMATCH = "BASE_URL_MISMATCH"
UNKNOWN_KEY = "UNKNOWN_KEY"
KEY_LOOKUP_FAILED = "KEY_LOOKUP_FAILED"
BAD_SIGNATURE = "BAD_SIGNATURE"
EXPIRED = "EXPIRED"
CANNOT_OPEN = "CANNOT_OPEN"
#: Every reason word, in the order the checks run.
REASONS = (MALFORMED, BASE_URL_MISMATCH, UNKNOWN_KEY, KEY_LOOKUP_FAILED, BAD_SIGNATURE, EXPIRED,
           CANNOT_OPEN)

DEFAULT_KEY_LABEL = "lnkv2"
DEFAULT_MAX_LINK_LEN = 8192
ROUTE = "/r/v2."
MAX_CANDIDATES = 8
_INT64_MIN, _INT64_MAX = -(1 << 63), (1 << 63) - 1
_INT32_MAX = (1 << 31) - 1
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_SECOND = datetime.timedelta(seconds=1)

#: What a key lookup may answer: the secret's bytes, text taken as its UTF-8 bytes, or None.
Secret = Union[bytes, bytearray, memoryview, str, None]
KeyLookup = Union[Callable[[str], Secret], Mapping[str, Secret], bytes, bytearray, str]
AsyncKeyLookup = Union[Callable[[str], Union[Secret, Awaitable[Secret]]], Mapping[str, Secret],
                       bytes, bytearray, str]
Now = Union[int, datetime.datetime, None]

_LABEL = re.compile(rb"[A-Za-z0-9._~-]{5}\Z")
_EXPIRY = re.compile(r"-?(?:0|[1-9][0-9]{0,18})\Z")
_B64_16 = re.compile(r"[A-Za-z0-9_-]{16}\Z")
_B64_24 = re.compile(r"[A-Za-z0-9_-]{24}\Z")
# 22 characters carry 16 bytes: the last one holds 2 bits, so its low 4 bits must be zero.
_B64_SIG = re.compile(r"[A-Za-z0-9_-]{21}[AQgw]\Z")
_ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
_TO_STANDARD = bytes.maketrans(b"-_", b"+/")


class SettingsError(ValueError):
    """A setting the verifier cannot work with (a mistake in the server's configuration, never a
    property of a link): raised when the verifier is made, or by a call given a bad time."""


class LinkRefused(Exception):
    """A refused link, raised by verify_link and verify_link_async. reason is the reason word,
    result the full Result (the key identifier, base URL and expiry once the signature verified)
    and cause, for KEY_LOOKUP_FAILED, what the lookup raised or returned (also __cause__)."""

    reason = ""

    def __init__(self, result: Result) -> None:
        super().__init__(result.reason)
        self.result = result

    @property
    def cause(self) -> Optional[BaseException]:
        return self.result.cause


class MalformedLink(LinkRefused):
    reason = MALFORMED


class BaseUrlMismatch(LinkRefused):
    reason = BASE_URL_MISMATCH


class UnknownKey(LinkRefused):
    reason = UNKNOWN_KEY


class KeyLookupFailed(LinkRefused):
    reason = KEY_LOOKUP_FAILED


class BadSignature(LinkRefused):
    reason = BAD_SIGNATURE


class LinkExpired(LinkRefused):
    reason = EXPIRED


class CannotOpen(LinkRefused):
    reason = CANNOT_OPEN


_REFUSALS = {c.reason: c for c in (MalformedLink, BaseUrlMismatch, UnknownKey, KeyLookupFailed,
                                   BadSignature, LinkExpired, CannotOpen)}


@dataclass(frozen=True, init=False)
class Result:
    """Result is what a verify found: reason is VALID or the reason word. Once the signature
    verified (VALID, EXPIRED, CANNOT_OPEN) kid, base_url (as in the link), expires_at (Unix
    seconds), link_nonce and link_random are set; once VALID, claims_json (exactly as sealed) and
    claims (the parsed JSON, None if the text is not JSON). cause is set for KEY_LOOKUP_FAILED.
    The claims and the cause are left out of repr(), so that logging a result logs neither."""

    reason: str
    kid: Optional[str] = None
    base_url: Optional[str] = None
    expires_at: Optional[int] = None
    link_nonce: Optional[str] = None
    link_random: Optional[str] = None
    claims_json: Optional[str] = field(default=None, repr=False)
    cause: Optional[BaseException] = field(default=None, compare=False, repr=False)

    def __init__(self, reason: str, kid: Optional[str] = None, base_url: Optional[str] = None,
                 expires_at: Optional[int] = None, link_nonce: Optional[str] = None,
                 link_random: Optional[str] = None, claims_json: Optional[str] = None,
                 cause: Optional[BaseException] = None) -> None:
        # The fields written straight into the instance's dict: the generated frozen __init__
        # sets them one object.__setattr__ at a time, a fifth of the verifier's own work.
        self.__dict__.update(reason=reason, kid=kid, base_url=base_url, expires_at=expires_at,
                             link_nonce=link_nonce, link_random=link_random,
                             claims_json=claims_json, cause=cause)

    @property
    def valid(self) -> bool:
        return self.reason == VALID

    @functools.cached_property
    def claims(self) -> Any:
        """The claims JSON parsed (on first use: a server that passes the text on does not pay
        for it), or None when there are none or the text is not JSON."""
        if self.claims_json is None:
            return None
        try:
            return json.loads(self.claims_json)
        except ValueError:
            return None


def _refused(result: Result) -> LinkRefused:
    error = _REFUSALS[result.reason](result)
    error.__cause__ = result.cause
    return error


class _Parsed:
    """A link whose text and field forms passed: the pieces the per-candidate steps need."""

    __slots__ = ("prefix", "expires_at", "nonce", "random", "tag", "blob", "signed_tail")

    def __init__(self, prefix: str, expires_at: int, nonce: str, random: str, tag: bytes,
                 blob: bytes, signed_tail: bytes) -> None:
        self.prefix, self.expires_at, self.nonce, self.random = prefix, expires_at, nonce, random
        self.tag, self.blob, self.signed_tail = tag, blob, signed_tail


class _LookupFault(Exception):
    pass


def _valid_text(value: Any, name: str) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str):
        raise SettingsError("%s is a str, not %s" % (name, type(value).__name__))
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise SettingsError("%s is not valid Unicode (a lone surrogate)" % name) from None
    return value


def _whole_int(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise SettingsError("%s is a whole number (int), not %s" % (name, type(value).__name__))
    return value


def _key_label(label: Any) -> bytes:
    if isinstance(label, str):
        raw = label.encode("utf-8", "surrogatepass")
    elif isinstance(label, (bytes, bytearray, memoryview)):
        raw = bytes(label)
    else:
        raise SettingsError("key_label is a str or bytes, not %s" % type(label).__name__)
    if not _LABEL.match(raw):
        raise SettingsError('key_label is exactly 5 bytes, each a letter, a digit, "-", ".", "_" '
                            'or "~"')
    return raw


def _leeway(value: Any) -> int:
    if isinstance(value, datetime.timedelta):
        if value % _SECOND:
            raise SettingsError("leeway_seconds is a whole number of seconds")
        value = value // _SECOND
    seconds = _whole_int(value, "leeway_seconds")
    if not 0 <= seconds <= _INT64_MAX:
        raise SettingsError("leeway_seconds is never negative (and below 2**63)")
    return seconds


def now_seconds_of(value: Now) -> int:
    """now_seconds_of returns the Unix time in seconds of value: an int (seconds), an aware
    datetime (rounded down to the second), or None for the system clock. A naive datetime, a
    float or anything else raises SettingsError."""
    if value is None:
        return int(time.time())
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None or value.utcoffset() is None:
            raise SettingsError("now is a naive datetime: give it a time zone "
                                "(datetime.timezone.utc)")
        return (value - _EPOCH) // _SECOND
    value = _whole_int(value, "now_seconds")
    if not _INT64_MIN <= value <= _INT64_MAX:
        raise SettingsError("now_seconds is outside the signed 64-bit range")
    return value


def _secret_of(answer: Any) -> Optional[bytearray]:
    """The lookup's answer as a fresh bytearray (the caller wipes it), None for no secret, or
    _LookupFault for an answer that is not a secret."""
    if answer is None:
        return None
    if isinstance(answer, (bytes, bytearray, memoryview)):
        key = bytearray(answer)
    elif isinstance(answer, str):
        try:
            key = bytearray(answer.encode("utf-8"))
        except UnicodeEncodeError as e:
            raise _LookupFault(e) from None
    else:
        if inspect.iscoroutine(answer):
            answer.close()  # never awaited: say so by the verdict, not by a warning at exit
        raise _LookupFault(TypeError("the key lookup returned %s, not bytes or str" %
                                     type(answer).__name__))
    return key if key else None


def _wipe(buffer: bytearray) -> None:
    buffer[:] = bytes(len(buffer))


def _strict_b64url(text: str) -> Optional[bytes]:
    """Returns the bytes of unpadded base64url text, or None for any other form (padding, "+",
    "/", a length of 1 mod 4, unused trailing bits that are not zero)."""
    rest = len(text) % 4
    if rest == 1 or not text.isascii():
        return None
    raw = text.encode("ascii")
    if raw.translate(None, _ALPHABET):  # what is left is outside the alphabet
        return None
    if rest and _ALPHABET.index(raw[-1]) & (0xF if rest == 2 else 0x3):
        return None
    return binascii.a2b_base64(raw.translate(_TO_STANDARD) + b"=" * (-rest % 4))


class Verifier:
    """Verifier checks links with one set of settings, checked here (SettingsError):

    lookup: the key lookup, called with a key identifier: a function returning the secret (bytes,
      bytearray, memoryview, or str taken as its UTF-8 bytes; None or empty for no secret), a
      mapping from key identifier to secret, or one secret (bytes or str) for every key
      identifier. Required. Anything else it returns, or anything it raises, is KEY_LOOKUP_FAILED.
      For verify_async it may also be an async function (or return an awaitable).
    key_label: the 5-byte label of the key derivation ("lnkv2"; letters, digits, "-._~").
    leeway_seconds: seconds a link stays valid after its expiry (int or whole-second timedelta,
      never negative; 0).
    max_link_len: the longest link accepted, in UTF-8 bytes (8192); longer ones are MALFORMED
      before any other work.
    expected_base_url, expected_kid: when given, only links with this base URL (every trailing
      "/" removed) or key identifier are accepted.
    clock: a function returning the time to check expiry against, as Unix seconds (int) or an
      aware datetime; default the system clock. A call's now_seconds takes precedence.

    A Verifier holds no state beyond its settings: one may be shared by any number of threads and
    tasks. The lookup may so be called by several verifies at once, never twice at once by one.
    """

    __slots__ = ("_lookup", "_table", "_fixed", "_key_label", "_leeway_seconds", "_max_link_len",
                 "_expected_base_url", "_expected_kid", "_clock")

    def __init__(self, lookup: AsyncKeyLookup, *, key_label: Union[str, bytes] = DEFAULT_KEY_LABEL,
                 leeway_seconds: Union[int, datetime.timedelta] = 0,
                 max_link_len: int = DEFAULT_MAX_LINK_LEN, expected_base_url: Optional[str] = None,
                 expected_kid: Optional[str] = None,
                 clock: Optional[Callable[[], Union[int, datetime.datetime]]] = None) -> None:
        self._lookup: Optional[Callable[[str], Any]] = None
        self._table: Optional[Mapping[str, Any]] = None
        self._fixed: Optional[bytes] = None
        if lookup is None:
            raise SettingsError("a key lookup is required")
        if isinstance(lookup, (bytes, bytearray, memoryview, str)):
            try:
                self._fixed = bytes(lookup.encode("utf-8") if isinstance(lookup, str) else lookup)
            except UnicodeEncodeError:
                raise SettingsError("the secret is not valid Unicode (a lone surrogate)") from None
        elif isinstance(lookup, Mapping):
            self._table = lookup
        elif callable(lookup):
            self._lookup = lookup
        else:
            raise SettingsError("the key lookup is a function, a mapping or one secret, not %s" %
                                type(lookup).__name__)
        self._key_label = _key_label(key_label)
        self._leeway_seconds = _leeway(leeway_seconds)
        self._max_link_len = _whole_int(max_link_len, "max_link_len")
        if not 1 <= self._max_link_len <= _INT32_MAX:
            raise SettingsError("max_link_len is at least 1 and at most 2**31 - 1")
        base = _valid_text(expected_base_url, "expected_base_url")
        self._expected_base_url = None if base is None else base.rstrip("/")
        self._expected_kid = _valid_text(expected_kid, "expected_kid")
        if clock is not None and not callable(clock):
            raise SettingsError("clock is a function returning Unix seconds or an aware datetime")
        self._clock = clock

    # The settings, as checked and normalised; read-only, so that a shared verifier stays as made.
    @property
    def key_label(self) -> bytes:
        return self._key_label

    @property
    def leeway_seconds(self) -> int:
        return self._leeway_seconds

    @property
    def max_link_len(self) -> int:
        return self._max_link_len

    @property
    def expected_base_url(self) -> Optional[str]:
        """The expected base URL without its trailing "/", or None."""
        return self._expected_base_url

    @property
    def expected_kid(self) -> Optional[str]:
        return self._expected_kid

    @property
    def clock(self) -> Optional[Callable[[], Union[int, datetime.datetime]]]:
        return self._clock

    def _now(self, now_seconds: Now) -> int:
        if now_seconds is None and self._clock is not None:
            return now_seconds_of(self._clock())
        return now_seconds_of(now_seconds)

    # ---- the steps before any key is looked up

    def _parse(self, link: Any) -> Union[_Parsed, Result]:
        limit = self._max_link_len
        if isinstance(link, str):
            if len(link) > limit:  # a character is at least one UTF-8 byte
                return Result(MALFORMED)
            try:
                if len(link.encode("utf-8")) > limit:
                    return Result(MALFORMED)
            except UnicodeEncodeError:
                return Result(MALFORMED)
            text = link
        elif isinstance(link, (bytes, bytearray, memoryview)):
            if (link.nbytes if isinstance(link, memoryview) else len(link)) > limit:
                return Result(MALFORMED)
            try:
                text = bytes(link).decode("utf-8")
            except UnicodeDecodeError:
                return Result(MALFORMED)
        else:
            return Result(MALFORMED)
        parts = text.rsplit(".", 5)
        if len(parts) != 6:
            return Result(MALFORMED)
        prefix, exp_text, nonce, random_text, signature, payload = parts
        if not _EXPIRY.match(exp_text) or exp_text == "-0":
            return Result(MALFORMED)
        expires_at = int(exp_text)
        if not _INT64_MIN <= expires_at <= _INT64_MAX:
            return Result(MALFORMED)
        if not (_B64_16.match(nonce) and _B64_24.match(random_text) and _B64_SIG.match(signature)):
            return Result(MALFORMED)
        blob = _strict_b64url(payload)
        if blob is None or len(blob) < 28:
            return Result(MALFORMED)
        tag = binascii.a2b_base64(signature.encode("ascii").translate(_TO_STANDARD) + b"==")
        signed_tail = ".".join((exp_text, nonce, random_text, payload)).encode("ascii")
        return _Parsed(prefix, expires_at, nonce, random_text, tag, blob, signed_tail)

    def _splits(self, prefix: str) -> Union[List[int], Result]:
        """The offsets of the "/r/v2." after which the key identifier may start, left to right.
        The expectations are compared only where the rules place them: linear in the prefix."""
        first = prefix.find(ROUTE)
        if first < 0:
            return Result(MALFORMED)
        base, kid = self._expected_base_url, self._expected_kid
        if base is not None:
            at = len(base)
            if not prefix.startswith(base) or not prefix.startswith(ROUTE, at):
                return Result(BASE_URL_MISMATCH)
            if kid is not None and prefix[at + len(ROUTE):] != kid:
                return Result(UNKNOWN_KEY)
            return [at]
        if kid is not None:
            at = len(prefix) - len(kid) - len(ROUTE)
            if at < 0 or not prefix.endswith(kid) or not prefix.startswith(ROUTE, at):
                return Result(UNKNOWN_KEY)
            return [at]
        splits: List[int] = []
        at = first
        while at >= 0:
            if len(splits) == MAX_CANDIDATES:
                return Result(MALFORMED)
            splits.append(at)
            at = prefix.find(ROUTE, at + 1)
        return splits

    def _start(self, link: Any) -> Union[Tuple[_Parsed, List[int]], Result]:
        parsed = self._parse(link)
        if isinstance(parsed, Result):
            return parsed
        splits = self._splits(parsed.prefix)
        if isinstance(splits, Result):
            return splits
        return parsed, splits

    # ---- per candidate

    def _fixed_or_table(self, kid: str) -> Any:
        return self._fixed if self._table is None else self._table.get(kid)

    def _try(self, parsed: _Parsed, split: int, answer: Any, now: int) -> Optional[Result]:
        """Checks one candidate with the lookup's answer: None when it has no secret or its
        signature does not match (BAD_SIGNATURE is then told by the caller), else the verdict."""
        key = _secret_of(answer)
        if key is None:
            return None
        try:
            prefix = parsed.prefix
            kid = prefix[split + len(ROUTE):]
            kid_bytes = kid.encode("utf-8")
            # one join, one copy: chained "+" copies a long key identifier once per operator
            mac = hmac.digest(key, b"".join((b"v2.", kid_bytes, b".", parsed.signed_tail)),
                              "sha256")
            if not hmac.compare_digest(mac[:16], parsed.tag):
                return _NO_MATCH
            base_url, exp = prefix[:split], parsed.expires_at
            if now >= exp + self._leeway_seconds:  # exact at both ends
                return Result(EXPIRED, kid, base_url, exp, parsed.nonce, parsed.random)
            digest = hashlib.sha256(key)
            digest.update(self._key_label + kid_bytes)
            blob = parsed.blob
            try:
                claims_json = AESGCM(digest.digest()).decrypt(blob[:12], blob[12:], None).decode(
                    "utf-8")
            except (InvalidTag, UnicodeDecodeError):
                return Result(CANNOT_OPEN, kid, base_url, exp, parsed.nonce, parsed.random)
            return Result(VALID, kid, base_url, exp, parsed.nonce, parsed.random, claims_json)
        finally:
            _wipe(key)

    # ---- the public calls

    def verify(self, link: Union[str, bytes, bytearray, memoryview], *,
               now_seconds: Now = None) -> Result:
        """verify checks link (a str, or bytes that must be UTF-8) and returns the Result; it
        raises only SettingsError, for a bad now_seconds (Unix seconds as an int, or an aware
        datetime; default the system clock). A lookup that returns an awaitable is
        KEY_LOOKUP_FAILED here: use verify_async for an async lookup."""
        now = self._now(now_seconds)
        started = self._start(link)
        if isinstance(started, Result):
            return started
        parsed, splits = started
        best = UNKNOWN_KEY
        for split in splits:
            kid = parsed.prefix[split + len(ROUTE):]
            try:
                answer = self._lookup(kid) if self._lookup is not None else \
                    self._fixed_or_table(kid)
            except Exception as e:  # the lookup raised: the cause goes to the caller, unlogged
                return Result(KEY_LOOKUP_FAILED, cause=e)
            try:
                verdict = self._try(parsed, split, answer, now)
            except _LookupFault as fault:
                return Result(KEY_LOOKUP_FAILED, cause=fault.args[0])
            if verdict is _NO_MATCH:
                best = BAD_SIGNATURE
            elif verdict is not None:
                return verdict
        return Result(best)

    async def verify_async(self, link: Union[str, bytes, bytearray, memoryview], *,
                           now_seconds: Now = None) -> Result:
        """verify_async is verify for a lookup that may be async (or return any awaitable); a
        plain lookup works too. The lookups of one call run one after another, in order."""
        now = self._now(now_seconds)
        started = self._start(link)
        if isinstance(started, Result):
            return started
        parsed, splits = started
        best = UNKNOWN_KEY
        for split in splits:
            kid = parsed.prefix[split + len(ROUTE):]
            try:
                if self._lookup is not None:
                    answer = self._lookup(kid)
                    if inspect.isawaitable(answer):
                        answer = await answer
                else:
                    answer = self._fixed_or_table(kid)
            except Exception as e:
                return Result(KEY_LOOKUP_FAILED, cause=e)
            try:
                verdict = self._try(parsed, split, answer, now)
            except _LookupFault as fault:
                return Result(KEY_LOOKUP_FAILED, cause=fault.args[0])
            if verdict is _NO_MATCH:
                best = BAD_SIGNATURE
            elif verdict is not None:
                return verdict
        return Result(best)


_NO_MATCH = Result(BAD_SIGNATURE)


def verify_link(link: Union[str, bytes, bytearray, memoryview], lookup: KeyLookup,
                key_label: Union[str, bytes] = DEFAULT_KEY_LABEL, *, now_seconds: Now = None,
                leeway_seconds: Union[int, datetime.timedelta] = 0,
                max_link_len: int = DEFAULT_MAX_LINK_LEN, expected_base_url: Optional[str] = None,
                expected_kid: Optional[str] = None) -> Result:
    """verify_link checks link with the settings of Verifier and returns the VALID Result, or
    raises LinkRefused (a subclass per reason; KEY_LOOKUP_FAILED with the lookup's fault as
    __cause__) or SettingsError. A server that checks many links makes one Verifier instead."""
    result = Verifier(lookup, key_label=key_label, leeway_seconds=leeway_seconds,
                      max_link_len=max_link_len, expected_base_url=expected_base_url,
                      expected_kid=expected_kid).verify(link, now_seconds=now_seconds)
    if result.reason != VALID:
        raise _refused(result)
    return result


async def verify_link_async(link: Union[str, bytes, bytearray, memoryview], lookup: AsyncKeyLookup,
                            key_label: Union[str, bytes] = DEFAULT_KEY_LABEL, *,
                            now_seconds: Now = None,
                            leeway_seconds: Union[int, datetime.timedelta] = 0,
                            max_link_len: int = DEFAULT_MAX_LINK_LEN,
                            expected_base_url: Optional[str] = None,
                            expected_kid: Optional[str] = None) -> Result:
    """verify_link_async is verify_link for a lookup that may be async (a plain one works too)."""
    result = await Verifier(lookup, key_label=key_label, leeway_seconds=leeway_seconds,
                            max_link_len=max_link_len, expected_base_url=expected_base_url,
                            expected_kid=expected_kid).verify_async(link, now_seconds=now_seconds)
    if result.reason != VALID:
        raise _refused(result)
    return result

