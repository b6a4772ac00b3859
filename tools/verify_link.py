#!/usr/bin/env python3
"""Check a signed link and open its sealed claims: an example for server teams.

A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is
the first 16 bytes of HMAC-SHA-256 (RFC 2104), keyed by the secret's bytes, over
"v2.<kid>.<exp>.<nonce>.<random>.<payload>". The payload is the base64url text of a 12-byte
nonce, the AES-256-GCM (NIST SP 800-38D) ciphertext of the claims JSON and its 16-byte tag,
sealed without associated data under SHA-256(secret || key label || kid). The base URL and the
route are not signed.

Reading rule: the five fields after the key identifier never hold ".", so the link is cut at its
last five dots. The key identifier may hold ".", "/" and even "/r/v2.", and so may the base URL,
so every "/r/v2." before those fields is a candidate split (at most 8), and the link is accepted
for the candidate whose signature verifies; the signature covers the key identifier, so no two
candidates can both verify. Pass expected_base_url or expected_kid to pin the split instead.

Fields are read strictly (base64url without "=", "+" or "/", zero unused trailing bits; 16, 24
and 22 characters for nonce, random and signature; the expiry an optional "-" and digits without
leading zeros that fit in a signed 64-bit value). A link is valid while now < expires_at + leeway.

Needs the "cryptography" package (Debian: python3-cryptography).

Command line: verify_link.py LINK [--secret-file PATH] [--label lnkv2] [--leeway SECONDS]
[--now SECONDS]. The secret comes from the file, or else from the environment variable
SIGNEDLINK_SECRET, never from the command line (which other users can see). A single trailing
line break of the file is dropped. Prints the key id, expiry and claims as JSON and exits 0, or
prints the reason and exits 1.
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
    splits = [m.start() for m in re.finditer(re.escape(ROUTE), prefix)]
    if not splits:
        raise LinkError("MALFORMED", "no /r/v2. route")
    if expected_base_url is None and expected_kid is None:
        if len(splits) > MAX_CANDIDATES:
            raise LinkError("MALFORMED", "too many /r/v2. in the link")
        return splits
    kept = []
    for i in splits:
        if expected_base_url is not None and prefix[:i] != expected_base_url:
            continue
        if expected_kid is not None and prefix[i + len(ROUTE):] != expected_kid:
            continue
        kept.append(i)
    if not kept:
        if expected_base_url is not None and not prefix.startswith(expected_base_url + ROUTE):
            raise LinkError("BASE_URL_MISMATCH")
        raise LinkError("UNKNOWN_KEY", "not the expected key id")
    return kept


def verify_link(link, secret, key_label=b"lnkv2", *, now=None, leeway=0,
                expected_base_url=None, expected_kid=None):
    """verify_link checks link and returns (kid, expires_at, claims_json), or raises LinkError.

    secret is the signing secret (str, taken as UTF-8, or bytes), or a function from key id to
    secret (None when unknown) for servers that rotate keys. now is Unix seconds (default: the
    current time); the link is valid while now < expires_at + leeway.
    """
    if not isinstance(link, str):
        raise LinkError("MALFORMED", "not a text")
    try:
        link.encode("utf-8")
    except UnicodeEncodeError:
        raise LinkError("MALFORMED", "not UTF-8 text") from None
    if leeway < 0:
        raise ValueError("the leeway is not negative")
    if expected_base_url is not None:
        expected_base_url = expected_base_url.rstrip("/")
    prefix, expires_at, signed_tail, tag, blob = _split_fields(link)
    best = "UNKNOWN_KEY"
    for split in _candidate_splits(prefix, expected_base_url, expected_kid):
        kid = prefix[split + len(ROUTE):]
        key = _as_bytes(secret(kid) if callable(secret) else secret)
        if not key:
            continue  # the library refuses to mint with an empty secret
        kid_bytes = kid.encode("utf-8")
        mac = hmac.new(key, b"v2." + kid_bytes + b"." + signed_tail, hashlib.sha256).digest()
        if not hmac.compare_digest(mac[:16], tag):
            best = "BAD_SIGNATURE"
            continue
        if expires_at <= (int(time.time()) if now is None else now) - leeway:
            raise LinkError("EXPIRED", "expired at %d" % expires_at)
        enc_key = hashlib.sha256(key + key_label + kid_bytes).digest()
        try:
            plain = AESGCM(enc_key).decrypt(blob[:12], blob[12:], None)
            return kid, expires_at, plain.decode("utf-8")
        except (InvalidTag, UnicodeDecodeError):
            raise LinkError("CANNOT_OPEN") from None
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
    args = p.parse_args(argv)
    secret = _read_secret(args.secret_file)
    if not secret:
        p.error("no secret: set SIGNEDLINK_SECRET or pass --secret-file")
    try:
        kid, expires_at, claims = verify_link(args.link, secret, args.label.encode("ascii"),
                                              now=args.now, leeway=args.leeway)
    except LinkError as e:
        print("refused: " + str(e), file=sys.stderr)
        return 1
    print(json.dumps({"kid": kid, "expires_at": expires_at, "claims": json.loads(claims)},
                     ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
