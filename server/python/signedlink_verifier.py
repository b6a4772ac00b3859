#!/usr/bin/env python3
"""Check a signed link and open its sealed claims: an example for server teams.

A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is
the first 16 bytes of HMAC-SHA-256 (RFC 2104), keyed by the secret's bytes, over
"v2.<kid>.<exp>.<nonce>.<random>.<payload>". The payload is the base64url text of a 12-byte
nonce, the AES-256-GCM (NIST SP 800-38D) ciphertext of the claims JSON and its 16-byte tag,
sealed without associated data under SHA-256(secret || key label || kid). The base URL and the
route are not signed.

It follows the reading rules of docs/verifying-links.md step by step, with the same reasons in the
same order as every other verifier of the project. The link must be well-formed text (a str that
encodes to UTF-8, or bytes that are UTF-8). The five fields after the key identifier never hold
".", so the link is cut at its last five dots. The key identifier may hold ".", "/" and even
"/r/v2.", and so may the base URL, so every "/r/v2." before those fields is a candidate split (at
most 8), and the link is accepted for the candidate whose signature verifies; the signature
covers the key identifier, so no two candidates can both verify. Pass expected_base_url or
expected_kid to pin the one split instead (then any number of "/r/v2." is fine). Every step is
linear in the link's length.

Fields are read strictly (base64url without "=", "+" or "/", zero unused trailing bits; 16, 24
and 22 characters for nonce, random and signature; the expiry an optional "-" and digits without
leading zeros that fit in a signed 64-bit value). A link is valid while now < expires_at + leeway,
computed exactly; a negative leeway raises ValueError. Claims that are not UTF-8 do not open.

Key material: Python's str and bytes cannot be wiped, so the secret as the caller passes it, its
UTF-8 encoding, the HMAC key handed to hmac and the derived AES key (hashlib returns it as bytes,
and AESGCM keeps a reference) stay in freed memory until it is reused. The module keeps no key
material beyond a call: no cache, no module state; its own copy of the secret is a bytearray
wiped before it returns.

Needs the "cryptography" package (Debian: python3-cryptography).

Command line: verify_link.py LINK [--secret-file PATH] [--label lnkv2] [--leeway SECONDS]
[--now SECONDS] [--kid KID] [--base URL]. The secret comes from the file, or else from the
environment variable SIGNEDLINK_SECRET, never from the command line (which other users can see).
One trailing "\n" or "\r\n" of the file is dropped, nothing else. Prints the key id, expiry and
claims as JSON and exits 0, or prints the reason and exits 1.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import time

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROUTE = "/r/v2."
MAX_CANDIDATES = 8
_BASE64URL = re.compile(r"[A-Za-z0-9_-]*\Z")
_EXPIRY = re.compile(r"-?(0|[1-9][0-9]{0,18})\Z")
_INT64_MIN, _INT64_MAX = -(1 << 63), (1 << 63) - 1


class LinkError(ValueError):
    """A refused link; reason is one of MALFORMED, BASE_URL_MISMATCH, UNKNOWN_KEY,
    BAD_SIGNATURE, EXPIRED, CANNOT_OPEN."""

    def __init__(self, reason, detail=""):
        super().__init__(reason + (": " + detail if detail else ""))
        self.reason = reason


def _strict_b64url(text):
    """Returns the bytes of unpadded base64url text, or None for any other form."""
    if not _BASE64URL.match(text) or len(text) % 4 == 1:
        return None
    data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    # Re-encoding gives the text back only when the unused trailing bits were zero.
    if base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii") != text:
        return None
    return data


def _as_bytes(secret):
    return secret.encode("utf-8") if isinstance(secret, str) else secret


def _split_fields(link):
    """Cuts the link at its last five dots and checks each field's form."""
    parts = link.rsplit(".", 5)
    if len(parts) != 6:
        raise LinkError("MALFORMED", "fewer than six fields")
    prefix, exp_text, nonce, random_text, signature, payload = parts
    if not _EXPIRY.match(exp_text) or exp_text == "-0":
        raise LinkError("MALFORMED", "expiry field")
    expires_at = int(exp_text)
    if not _INT64_MIN <= expires_at <= _INT64_MAX:
        raise LinkError("MALFORMED", "expiry out of range")
    if len(nonce) != 16 or len(random_text) != 24 or len(signature) != 22:
        raise LinkError("MALFORMED", "field length")
    if _strict_b64url(nonce) is None or _strict_b64url(random_text) is None:
        raise LinkError("MALFORMED", "nonce or random field")
    tag = _strict_b64url(signature)
    blob = _strict_b64url(payload)
    if tag is None or blob is None or len(blob) < 28:
        raise LinkError("MALFORMED", "signature or payload field")
    signed_tail = ".".join((exp_text, nonce, random_text, payload)).encode("ascii")
    return prefix, expires_at, signed_tail, tag, blob


def _candidate_splits(prefix, expected_base_url, expected_kid):
    """The offsets of the "/r/v2." after which the key identifier may start. The expectations are
    compared only where the rules place them, so this is linear in the prefix's length."""
    first = prefix.find(ROUTE)
    if first < 0:
        raise LinkError("MALFORMED", "no /r/v2. route")
    if expected_base_url is not None:
        at = len(expected_base_url)
        if not prefix.startswith(expected_base_url) or not prefix.startswith(ROUTE, at):
            raise LinkError("BASE_URL_MISMATCH")
        if expected_kid is not None and prefix[at + len(ROUTE):] != expected_kid:
            raise LinkError("UNKNOWN_KEY", "not the expected key id")
        return [at]
    if expected_kid is not None:
        at = len(prefix) - len(expected_kid) - len(ROUTE)
        if at < 0 or not prefix.endswith(expected_kid) or not prefix.startswith(ROUTE, at):
            raise LinkError("UNKNOWN_KEY", "not the expected key id")
        return [at]
    splits = []
    at = first
    while at >= 0:
        if len(splits) == MAX_CANDIDATES:
            raise LinkError("MALFORMED", "too many /r/v2. in the link")
        splits.append(at)
        at = prefix.find(ROUTE, at + 1)
    return splits


def _wipe(buffer):
    buffer[:] = bytes(len(buffer))


def verify_link(link, secret, key_label=b"lnkv2", *, now=None, leeway=0,
                expected_base_url=None, expected_kid=None):
    """verify_link checks link and returns (kid, expires_at, claims_json), or raises LinkError.

    link is a str, or bytes that must be UTF-8. secret is the signing secret (str, taken as UTF-8,
    or bytes), or a function from key id to secret (None when unknown) for servers that rotate
    keys; an empty secret counts as none. now is Unix seconds (default: the current time); the
    link is valid while now < expires_at + leeway. A negative leeway raises ValueError, since it
    is a mistake in the server's settings rather than a fault of the link.
    """
    if isinstance(leeway, bool) or not isinstance(leeway, int) or leeway < 0:
        raise ValueError("the leeway is a whole number of seconds, not negative")
    if isinstance(link, (bytes, bytearray)):
        try:
            link = bytes(link).decode("utf-8")
        except UnicodeDecodeError:
            raise LinkError("MALFORMED", "not UTF-8 text") from None
    if not isinstance(link, str):
        raise LinkError("MALFORMED", "not a text")
    try:
        link.encode("utf-8")
    except UnicodeEncodeError:
        raise LinkError("MALFORMED", "not UTF-8 text") from None
    if expected_base_url is not None:
        expected_base_url = expected_base_url.rstrip("/")
    prefix, expires_at, signed_tail, tag, blob = _split_fields(link)
    best = "UNKNOWN_KEY"
    for split in _candidate_splits(prefix, expected_base_url, expected_kid):
        kid = prefix[split + len(ROUTE):]
        found = secret(kid) if callable(secret) else secret
        if not found:
            continue  # the library refuses to mint with an empty secret
        key = bytearray(_as_bytes(found))
        try:
            kid_bytes = kid.encode("utf-8")
            mac = hmac.new(key, b"v2." + kid_bytes + b"." + signed_tail, hashlib.sha256).digest()
            if not hmac.compare_digest(mac[:16], tag):
                best = "BAD_SIGNATURE"
                continue
            if now is None:
                now = int(time.time())
            if now >= expires_at + leeway:  # Python's integers: exact at both ends
                raise LinkError("EXPIRED", "expired at %d" % expires_at)
            digest = hashlib.sha256(key)
            digest.update(key_label + kid_bytes)
            try:
                plain = AESGCM(digest.digest()).decrypt(blob[:12], blob[12:], None)
                return kid, expires_at, plain.decode("utf-8")
            except (InvalidTag, UnicodeDecodeError):
                raise LinkError("CANNOT_OPEN") from None
        finally:
            _wipe(key)
    raise LinkError(best)


def _read_secret(path):
    if path is not None:
        with open(path, "rb") as f:
            data = f.read()
        return data[:-2] if data.endswith(b"\r\n") else data[:-1] if data.endswith(b"\n") else data
    value = os.environ.get("SIGNEDLINK_SECRET")
    return None if value is None else value.encode("utf-8")


def main(argv=None):
    p = argparse.ArgumentParser(description="Check a signed link and print its claims.")
    p.add_argument("link")
    p.add_argument("--secret-file", help="file holding the secret (else $SIGNEDLINK_SECRET)")
    p.add_argument("--label", default="lnkv2", help="the 5-byte key label")
    p.add_argument("--leeway", type=int, default=0, help="seconds accepted after expiry")
    p.add_argument("--now", type=int, help="Unix seconds to check the expiry against")
    p.add_argument("--kid", help="accept only this key identifier")
    p.add_argument("--base", help="accept only links under this base URL")
    args = p.parse_args(argv)
    if args.leeway < 0:
        p.error("the leeway is never negative")
    secret = _read_secret(args.secret_file)
    if not secret:
        p.error("no secret: set SIGNEDLINK_SECRET or pass --secret-file")
    try:
        # The command line's bytes as the system gave them: a link that is not UTF-8 is malformed.
        link = os.fsencode(args.link)
        kid, expires_at, claims = verify_link(link, secret, args.label.encode("ascii"),
                                              now=args.now, leeway=args.leeway,
                                              expected_base_url=args.base, expected_kid=args.kid)
    except LinkError as e:
        print("refused: " + str(e), file=sys.stderr)
        return 1
    print(json.dumps({"kid": kid, "expires_at": expires_at, "claims": json.loads(claims)},
                     ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
