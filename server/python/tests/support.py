"""Shared by the tests: the paths of the project's vector files, the package on sys.path, and a
minter written from the link format (checked against vectors/links.json byte for byte in
test_verify), so that tests can make links with any key identifier and base URL."""

import base64
import hashlib
import hmac
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
ROOT = os.path.join(PACKAGE_ROOT, "..", "..")
VECTORS = os.environ.get("SIGNEDLINK_VECTORS") or os.path.join(ROOT, "vectors", "links.json")
CORPUS = os.environ.get("SIGNEDLINK_CORPUS") or os.path.join(ROOT, "vectors", "corpus.json")
if PACKAGE_ROOT not in sys.path:
    sys.path.insert(0, PACKAGE_ROOT)


def load_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def mint(secret, kid, base_url, claims_json, expires_at, nonce=b"\x01" * 12, random=b"\x02" * 18,
         seal_nonce=b"\x03" * 12, label=b"lnkv2"):
    """Returns the link text for these inputs (secret and kid as str, taken as UTF-8)."""
    key = secret.encode("utf-8") if isinstance(secret, str) else secret
    enc_key = hashlib.sha256(key + label + kid.encode("utf-8")).digest()
    blob = seal_nonce + AESGCM(enc_key).encrypt(seal_nonce, claims_json.encode("utf-8"), None)
    fields = [str(expires_at), b64url(nonce), b64url(random)]
    signed = ".".join(["v2", kid] + fields + [b64url(blob)]).encode("utf-8")
    signature = b64url(hmac.new(key, signed, hashlib.sha256).digest()[:16])
    return "%s/r/v2.%s.%s.%s.%s" % (base_url.rstrip("/"), kid, ".".join(fields), signature,
                                    b64url(blob))
