#!/usr/bin/env python3
"""make_link_corpus: writes the shared verifier corpus (vectors/corpus.json) from the links file.

Every valid link of vectors/links.json is the seed of mutated links: characters changed, inserted,
deleted and swapped; fields rebuilt and signed again so that only the reading rules decide; texts
that are not UTF-8; expiry edges at both ends of the signed 64-bit range; long and repetitive
inputs. Each link gets the verdict that the reading rules of docs/verifying-links.md give under
three settings: nothing expected, the expected key identifier, the expected base URL. The verdicts
come from `judge` below, a plain transcription of those rules on bytes that shares no code with any
verifier; a hand-built case that states the verdict it was built for is checked against it, and a
disagreement stops the program without writing anything.

The output depends only on vectors/links.json: no clock, no random numbers, a fixed order.

  make_link_corpus.py [--links vectors/links.json] [--check] OUTPUT.json
  (--check: compare with OUTPUT.json instead of writing it; exit 1 when they differ)
"""

import argparse
import base64
import hashlib
import hmac
import json
import re
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROUTE = b"/r/v2."
MAX_CANDIDATES = 8
MAX_LINK_LEN = 8192  # the verifiers' default limit on a link's length in UTF-8 bytes
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1
SETTINGS = ("none", "kid", "base")

# --- the reading rules ----------------------------------------------------------------------------


def b64_strict(text):
    """The bytes of strict unpadded base64url text, or None."""
    if re.fullmatch(rb"[A-Za-z0-9_-]*", text) is None or len(text) % 4 == 1:
        return None
    data = base64.urlsafe_b64decode(text + b"=" * (-len(text) % 4))
    return data if base64.urlsafe_b64encode(data).rstrip(b"=") == text else None


def utf8_ok(data):
    try:
        data.decode("utf-8", "strict")  # Python's decoder refuses overlongs, surrogates, > U+10FFFF
        return True
    except UnicodeDecodeError:
        return False


class LookupFailed(Exception):
    """Raised by a secret_for that stands for a key lookup that failed."""


def judge(link, secret_for, now, leeway, label, expected_base=None, expected_kid=None,
          max_link_len=MAX_LINK_LEN):
    """The verdict of the rules for link (bytes): (reason, opened) with reason "VALID" or a
    refusal; opened is a dict of the opened fields for "VALID", else None. secret_for gives the
    secret's bytes or None, or raises LookupFailed."""
    if len(link) > max_link_len:
        return "MALFORMED", None  # 0
    if not utf8_ok(link):
        return "MALFORMED", None  # 1
    parts = link.rsplit(b".", 5)
    if len(parts) != 6:
        return "MALFORMED", None  # 2
    prefix, exp, nonce, rnd, sig, payload = parts
    if re.fullmatch(rb"-?(0|[1-9][0-9]{0,18})", exp) is None or exp == b"-0":
        return "MALFORMED", None  # 3
    expires_at = int(exp)
    if not INT64_MIN <= expires_at <= INT64_MAX or (len(nonce), len(rnd), len(sig)) != (16, 24, 22):
        return "MALFORMED", None
    tag, blob = b64_strict(sig), b64_strict(payload)
    if b64_strict(nonce) is None or b64_strict(rnd) is None or tag is None or blob is None:
        return "MALFORMED", None
    if len(blob) < 28:
        return "MALFORMED", None
    routes = [m.start() for m in re.finditer(re.escape(ROUTE), prefix)]
    if not routes:
        return "MALFORMED", None  # 4
    if expected_base is not None:  # 5
        base = expected_base.encode("utf-8").rstrip(b"/")
        if not prefix.startswith(base + ROUTE):
            return "BASE_URL_MISMATCH", None
        candidates = [len(base)]
        if expected_kid is not None and prefix[len(base) + 6:] != expected_kid.encode("utf-8"):
            return "UNKNOWN_KEY", None  # 6
    elif expected_kid is not None:  # 6
        tail = ROUTE + expected_kid.encode("utf-8")
        if not prefix.endswith(tail):
            return "UNKNOWN_KEY", None
        candidates = [len(prefix) - len(tail)]
    else:  # 7
        if len(routes) > MAX_CANDIDATES:
            return "MALFORMED", None
        candidates = routes
    refusal = "UNKNOWN_KEY"
    for at in candidates:  # 8
        kid = prefix[at + 6:]
        try:
            secret = secret_for(kid.decode("utf-8"))
        except LookupFailed:
            return "KEY_LOOKUP_FAILED", None
        if not secret:
            continue
        signed = b".".join((b"v2", kid, exp, nonce, rnd, payload))
        if not hmac.compare_digest(hmac.new(secret, signed, hashlib.sha256).digest()[:16], tag):
            refusal = "BAD_SIGNATURE"
            continue
        if now >= expires_at + leeway:
            return "EXPIRED", None  # 9
        enc_key = hashlib.sha256(secret + label + kid).digest()
        try:  # 10
            claims = AESGCM(enc_key).decrypt(blob[:12], blob[12:], None)
        except InvalidTag:
            return "CANNOT_OPEN", None
        if not utf8_ok(claims):
            return "CANNOT_OPEN", None
        return "VALID", {  # 11
            "base_url": prefix[:at].decode("utf-8"), "kid": kid.decode("utf-8"),
            "expires_at": str(expires_at), "link_nonce": nonce.decode("ascii"),
            "link_random": rnd.decode("ascii"), "claims_json": claims.decode("utf-8")}
    return refusal, None


# --- building links -------------------------------------------------------------------------------


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


class Seed:
    """One valid case of the links file, as bytes."""

    def __init__(self, case, label):
        self.name = case["name"]
        self.secret = case["secret"].encode("utf-8")
        self.kid = case["kid"].encode("utf-8")
        self.base_url = case["base_url"]
        self.base = self.base_url.encode("utf-8").rstrip(b"/")
        self.now = case["now"]
        self.expires_at = case["expires_at"]
        self.nonce = case["link_nonce"].encode("ascii")
        self.random = case["link_random"].encode("ascii")
        self.claims = case["claims_json"].encode("utf-8")
        self.seal_nonce = bytes.fromhex(case["random_hex"]["seal_nonce"])
        self.link = case["link"].encode("utf-8")
        self.label = label

    def build(self, base=None, kid=None, exp=None, nonce=None, rnd=None, claims=None,
              blob=None, secret=None, label=None, sig=None, seal_kid=None):
        """A link from these fields (the seed's where not given), sealed and signed anew."""
        base = self.base if base is None else base
        kid = self.kid if kid is None else kid
        exp = str(self.expires_at).encode() if exp is None else exp
        nonce = self.nonce if nonce is None else nonce
        rnd = self.random if rnd is None else rnd
        secret = self.secret if secret is None else secret
        if blob is None:
            key = hashlib.sha256(secret + (label or self.label) + (kid if seal_kid is None else seal_kid)).digest()
            blob = self.seal_nonce + AESGCM(key).encrypt(
                self.seal_nonce, self.claims if claims is None else claims, None)
        payload = b64(blob)
        if sig is None:
            signed = b".".join((b"v2", kid, exp, nonce, rnd, payload))
            sig = b64(hmac.new(secret, signed, hashlib.sha256).digest()[:16])
        return b"".join((base, ROUTE, kid, b".", exp, b".", nonce, b".", rnd, b".", sig, b".", payload))


# --- the corpus -----------------------------------------------------------------------------------


class Corpus:
    def __init__(self, label):
        self.label = label
        self.tables = []
        self.table_index = {}
        self.cases = []
        self.names = set()

    def table(self, secrets, others=None):
        """The index of the key table {kid: secret bytes} (others: the secret for any other kid)."""
        entry = {"secrets": {k: v.hex() for k, v in sorted(secrets.items())}}
        if others is not None:
            entry["others"] = others.hex()
        text = json.dumps(entry, sort_keys=True, ensure_ascii=False)
        if text not in self.table_index:
            self.table_index[text] = len(self.tables)
            self.tables.append(entry)
        return self.table_index[text]

    def add(self, seed, name, link, secrets=None, others=None, now=None, leeway=0,
            expected_kid=None, expected_base_url=None, want=None):
        """Adds link made from seed; secrets default to the seed's key identifier and secret, and
        the expectations to the seed's key identifier and base URL. want, when given, is the
        verdict under each setting (a string for all three, or a dict) the case was built for."""
        name = seed.name + ": " + name
        if name in self.names:
            raise SystemExit("make_link_corpus: two cases named " + name)
        self.names.add(name)
        if secrets is None:
            secrets = {seed.kid.decode("utf-8"): seed.secret}
        now = seed.now if now is None else now
        expected_kid = seed.kid.decode("utf-8") if expected_kid is None else expected_kid
        expected_base_url = seed.base_url if expected_base_url is None else expected_base_url

        def secret_for(kid):
            return secrets.get(kid, others)

        verdicts, opened = {}, None
        for setting in SETTINGS:
            reason, fields = judge(link, secret_for, now, leeway, self.label,
                                   expected_base_url if setting == "base" else None,
                                   expected_kid if setting == "kid" else None)
            verdicts[setting] = reason
            if fields is not None:
                if opened is not None and opened != fields:
                    raise SystemExit("make_link_corpus: %s opens two ways" % name)
                opened = fields
        if want is not None:
            wanted = want if isinstance(want, dict) else dict.fromkeys(SETTINGS, want)
            if wanted != verdicts:
                raise SystemExit("make_link_corpus: %s was built for %s but the rules give %s"
                                 % (name, wanted, verdicts))
        case = {"name": name}
        if utf8_ok(link):
            case["link"] = link.decode("utf-8")
        else:
            case["link_hex"] = link.hex()
            case["link_utf16_hex"] = utf16_view(link)
        case.update({"keys": self.table(secrets, others), "now": str(now), "leeway": str(leeway),
                     "expected_kid": expected_kid, "expected_base_url": expected_base_url,
                     "verdicts": verdicts})
        if opened is not None:
            case["opened"] = opened
        self.cases.append(case)

    def text(self, comment, extra):
        out = ['{\n  "comment": ' + json.dumps(comment, ensure_ascii=False) + ",",
               '  "label": ' + json.dumps(self.label.decode("ascii")) + ",",
               '  "settings": ["none", "kid", "base"],', '  "key_tables": [']
        out.append(",\n".join("    " + json.dumps(t, ensure_ascii=False) for t in self.tables))
        out.append("  ],\n  \"cases\": [")
        out.append(",\n".join("    " + json.dumps(c, ensure_ascii=False) for c in self.cases))
        for key, rows in extra.items():
            out.append("  ],\n  " + json.dumps(key) + ": [")
            out.append(",\n".join("    " + json.dumps(r, ensure_ascii=False) for r in rows))
        out.append("  ]\n}\n")
        return "\n".join(out)


def utf16_view(link):
    """The UTF-16 code units (big-endian hex) that a UTF-16 verifier receives for bytes that are not
    UTF-8: each well-formed sequence gives its character, every other byte b the lone surrogate
    0xDC00 + b (so no two of them ever pair up)."""
    text = link.decode("utf-8", "surrogateescape")
    return "".join("%04x" % ord(c) if ord(c) < 0x10000 else
                   "%04x%04x" % (0xD800 + ((ord(c) - 0x10000) >> 10), 0xDC00 + ((ord(c) - 0x10000) & 0x3FF))
                   for c in text)


# --- settings and key lookups ---------------------------------------------------------------------

# Settings that every verifier refuses when it is made, and settings it must accept. Texts that are
# not valid Unicode come as bytes (hex) and as the UTF-16 units a UTF-16 verifier would be given.
def invalid_text(data):
    return {"hex": data.hex(), "utf16_hex": utf16_view(data)}


def settings_cases():
    errors = [
        ("key label of 4 bytes", {"key_label": "lnkv"}),
        ("key label of 6 bytes", {"key_label": "lnkv22"}),
        ("empty key label", {"key_label": ""}),
        ("key label with a space", {"key_label": "lnk v"}),
        ("key label with a slash", {"key_label": "lnk/2"}),
        ("key label of 5 bytes, not ASCII", {"key_label": "lnk\u00e9"}),
        ("key label with NUL", {"key_label_hex": "6c6e6b7600"}),
        ("negative leeway", {"leeway": "-1"}),
        ("leeway -2^63", {"leeway": str(INT64_MIN)}),
        ("max link length 0", {"max_link_len": "0"}),
        ("negative max link length", {"max_link_len": "-1"}),
        ("expected key identifier not UTF-8", {"expected_kid": invalid_text(b"k\xff")}),
        ("expected key identifier with an encoded surrogate", {"expected_kid": invalid_text(b"k\xed\xa0\x80")}),
        ("expected base URL not UTF-8", {"expected_base_url": invalid_text(b"https://h/\xff")}),
        ("no key lookup", {"missing_lookup": True}),
    ]
    ok = [
        ("key label of letters, digits and -._~", {"key_label": "a-._~"}),
        ("key label in capitals and digits", {"key_label": "LNK02"}),
        ("leeway 0", {"leeway": "0"}),
        ("leeway 2^63 - 1", {"leeway": str(INT64_MAX)}),
        ("max link length 1", {"max_link_len": "1"}),
        ("empty expected key identifier", {"expected_kid": ""}),
        ("expected base URL of slashes only", {"expected_base_url": "///"}),
        ("non-ASCII expected texts", {"expected_kid": "\u043a\u043b\u044e\u0447", "expected_base_url": "https://h\u00e9/"}),
    ]
    out = {}
    for key, rows in (("settings_errors", errors), ("settings_ok", ok)):
        out[key] = []
        for name, fields in rows:
            entry = {"name": name}
            for field, value in fields.items():
                if isinstance(value, dict):  # not valid Unicode
                    entry[field + "_hex"], entry[field + "_utf16_hex"] = value["hex"], value["utf16_hex"]
                else:
                    entry[field] = value
            out[key].append(entry)
    return out


# What a key lookup may answer. "secret" and "text" are secrets (bytes, text as UTF-8); "none" and
# "empty" are no secret; the rest is a lookup that failed: one that throws or returns an error
# ("fails"), or one that returns what is not a secret, which a verifier must never take as a key.
NOT_A_SECRET = {"fails", "int", "bool", "object", "list", "float"}


def answer_secret(answer):
    kind = answer["kind"]
    if kind in NOT_A_SECRET:
        raise LookupFailed(kind)
    if kind == "secret":
        return bytes.fromhex(answer["hex"])
    if kind == "text":
        return answer["text"].encode("utf-8")
    return b"" if kind == "empty" else None


def lookup_cases(seeds):
    """Links checked under key lookups that answer each kind, with the lookups they must make."""
    seed = seeds[0]
    kid = seed.kid.decode("utf-8")
    secret = {"kind": "secret", "hex": seed.secret.hex()}
    cases = []

    def add(name, link, lookup, want, now=None, leeway=0, expected_kid=None, expected_base_url=None,
            max_link_len=None):
        calls = []

        def secret_for(k):
            calls.append(k)
            return answer_secret(lookup.get(k, {"kind": "none"}))

        reason, _ = judge(link, secret_for, seed.now if now is None else now, leeway, seed.label,
                          expected_base_url, expected_kid,
                          MAX_LINK_LEN if max_link_len is None else max_link_len)
        if reason != want:
            raise SystemExit("make_link_corpus: lookup case %s was built for %s but the rules give %s"
                             % (name, want, reason))
        case = {"name": name, "link": link.decode("utf-8"), "now": str(seed.now if now is None else now),
                "leeway": str(leeway)}
        if expected_kid is not None:
            case["expected_kid"] = expected_kid
        if expected_base_url is not None:
            case["expected_base_url"] = expected_base_url
        if max_link_len is not None:
            case["max_link_len"] = str(max_link_len)
        case.update({"lookup": lookup, "reason": reason, "calls": calls})
        cases.append(case)

    link = seed.link
    add("the secret as bytes", link, {kid: secret}, "VALID")
    add("the secret as text", link, {kid: {"kind": "text", "text": seed.secret.decode("utf-8")}}, "VALID")
    add("no secret", link, {kid: {"kind": "none"}}, "UNKNOWN_KEY")
    add("an empty secret", link, {kid: {"kind": "empty"}}, "UNKNOWN_KEY")
    add("a lookup that fails", link, {kid: {"kind": "fails"}}, "KEY_LOOKUP_FAILED")
    # Answers that are not secrets, each beside a link signed with the key a careless conversion
    # would make of it (42 zero bytes for 42, one zero byte for true, ...): never VALID.
    for kind, value, forged in [("int", "42", bytes(42)), ("bool", True, bytes(1)), ("float", "1.5", None),
                                ("object", None, None), ("list", None, bytes(0))]:
        answer = {"kind": kind} if value is None else {"kind": kind, "value": value}
        target = seed.build(secret=forged) if forged else link
        add("a lookup that answers %s%s" % (kind, ", link signed with what it would convert to" if forged else ""),
            target, {kid: answer}, "KEY_LOOKUP_FAILED")
    # The lookup comes after the form and the expectations, before the expiry.
    add("a failing lookup, malformed link", link[:-1] + b"=", {kid: {"kind": "fails"}}, "MALFORMED")
    add("a failing lookup, another key identifier expected", link, {kid: {"kind": "fails"}}, "UNKNOWN_KEY",
        expected_kid=kid + "x")
    add("a failing lookup, another base URL expected", link, {kid: {"kind": "fails"}}, "BASE_URL_MISMATCH",
        expected_base_url="https://other.example")
    add("a failing lookup, expired link", link, {kid: {"kind": "fails"}}, "KEY_LOOKUP_FAILED",
        now=seed.expires_at)
    add("the secret, expired link", link, {kid: secret}, "EXPIRED", now=seed.expires_at)
    # Three candidates, the true split the second: one lookup per candidate, from the left, up to the
    # one that verifies; a failure ends the check.
    base, true_kid = b"https://h/r/v2.a", b"b/r/v2.c"
    routed = seed.build(base=base, kid=true_kid)
    first, second = "a/r/v2.b/r/v2.c", true_kid.decode()
    add("three candidates, the second has the secret", routed, {second: secret}, "VALID")
    add("three candidates, the first lookup fails", routed, {first: {"kind": "fails"}, second: secret},
        "KEY_LOOKUP_FAILED")
    add("three candidates, a wrong secret, then a failure", routed,
        {first: {"kind": "secret", "hex": "00"}, second: {"kind": "fails"}}, "KEY_LOOKUP_FAILED")
    add("three candidates, the third would fail", routed, {second: secret, "c": {"kind": "fails"}}, "VALID")
    add("three candidates, the first answers an int", routed, {first: {"kind": "int", "value": "7"}, second: secret},
        "KEY_LOOKUP_FAILED")
    add("three candidates, the second expected, the first would fail", routed,
        {first: {"kind": "fails"}, second: secret}, "VALID", expected_kid=second)
    # The length limit counts UTF-8 bytes, before anything else is read.
    add("a link of exactly the length limit", link, {kid: secret}, "VALID", max_link_len=len(link))
    add("a link one byte over the length limit", link, {kid: {"kind": "fails"}}, "MALFORMED",
        max_link_len=len(link) - 1)
    wide = next(s for s in seeds if s.name == "non-ASCII secret, key identifier, base URL and claims")
    units = len(wide.link.decode("utf-8").encode("utf-16-le")) // 2
    assert units < len(wide.link) - 1
    wide_lookup = {wide.kid.decode("utf-8"): {"kind": "secret", "hex": wide.secret.hex()}}
    for name, limit, want in [("a non-ASCII link of exactly the length limit in UTF-8 bytes", len(wide.link), "VALID"),
                              ("a non-ASCII link one UTF-8 byte over the length limit, shorter in UTF-16 units",
                               len(wide.link) - 1, "MALFORMED")]:
        saved, seed = seed, wide
        add(name, wide.link, wide_lookup, want, max_link_len=limit)
        seed = saved
    return cases


# Characters put in place of, or in front of, a character of a link.
SUBSTITUTES = [b".", b"A", b"/", b"-", b"_", b"=", b"+", b"%2E", b" ", b"\x00", b"\n", b"\xc3\xa9",
               b"\xff", b"\xed\xa0\x80", b"\xc0\xae", b"\xe2\x80\xa4", b"0", b"9"]


def boundaries(link):
    """Positions within two bytes of a dot or a route."""
    near = set()
    for m in re.finditer(rb"\.|/r/v2\.", link):
        for d in range(-2, 3):
            near.add(m.start() + d)
    return near


def text_mutations(corpus, seed):
    """Unsigned edits of the seed's link: what a reader alone must judge. The first seed gets an
    edit of each kind at every position (every substitute near the field boundaries, two elsewhere);
    the others a few near the field boundaries."""
    link = seed.link
    full = seed.name == "defaults"
    near = boundaries(link)
    for i in range(len(link)):
        if not full and (i not in near and i % 64 != 0):
            continue
        if full and i in near:
            subs = SUBSTITUTES
        else:
            subs = sorted({SUBSTITUTES[(i * k + k) % len(SUBSTITUTES)] for k in ((1, 7) if full else (1,))})
        for s in subs:
            if link[i:i + 1] != s:
                corpus.add(seed, "byte %d replaced by %r" % (i, s), link[:i] + s + link[i + 1:])
        corpus.add(seed, "byte %d deleted" % i, link[:i] + link[i + 1:])
        if full:
            corpus.add(seed, "%r inserted at %d" % (SUBSTITUTES[i % 3], i), link[:i] + SUBSTITUTES[i % 3] + link[i:])
            if i + 1 < len(link) and link[i] != link[i + 1]:
                corpus.add(seed, "bytes %d and %d swapped" % (i, i + 1),
                           link[:i] + link[i + 1:i + 2] + link[i:i + 1] + link[i + 2:])
    for what, edited in [
            ("trailing white space", link + b" "), ("trailing line break", link + b"\r\n"),
            ("leading white space", b" " + link), ("trailing dot", link + b"."),
            ("payload padded", link + b"=" * (-len(link.rsplit(b".", 1)[1]) % 4 or 4)),
            ("percent-encoded dots", link.replace(b".", b"%2E")), ("doubled", link + link),
            ("route in capitals", link.replace(ROUTE, b"/R/V2.")), ("route v3", link.replace(ROUTE, b"/r/v3.")),
            ("route added in front", ROUTE + link), ("route added before the expiry",
                                                      link.replace(b"." + str(seed.expires_at).encode() + b".", b"/r/v2." + str(seed.expires_at).encode() + b".", 1)),
            ("empty", b""), ("dots only", b"....."), ("route only", ROUTE + b"....."),
            ("base64 standard alphabet", link.replace(b"-", b"+").replace(b"_", b"/"))]:
        if edited != link:
            corpus.add(seed, what, edited)


def resigned_mutations(corpus, seed):
    """Fields rebuilt and signed again with the seed's secret, so that only the rules decide."""
    kid_s = seed.kid.decode("utf-8")
    # Key identifiers: the table holds the new one, the expectation stays the seed's.
    for what, kid in [("empty", b""), ("a dot", b"."), ("dots", b"a.b.c"), ("the route", ROUTE),
                      ("the route twice", b"x/r/v2.y/r/v2.z"), ("a slash", b"a/b"), ("a space", b" k"),
                      ("NUL", b"k\x00"), ("percent escape", b"%6B1"), ("U+00E9", b"\xc3\xa9"),
                      ("U+1F600", b"\xf0\x9f\x98\x80"), ("U+FFFD", b"\xef\xbf\xbd"),
                      ("raw 0xFF", b"k\xff"), ("overlong NUL", b"\xc0\x80"),
                      ("encoded lone surrogate", b"\xed\xa0\x80"), ("encoded surrogate pair", b"\xed\xa0\xbd\xed\xb8\x80"),
                      ("above U+10FFFF", b"\xf4\x90\x80\x80"), ("truncated sequence", b"k\xe2\x82"),
                      ("4096 bytes", b"k" * 4096)]:
        link = seed.build(kid=kid)
        secrets = {kid_s: seed.secret}
        if utf8_ok(kid):
            secrets[kid.decode("utf-8")] = seed.secret
        corpus.add(seed, "key identifier with %s, signed" % what, link, secrets=secrets)
    # Base URLs.
    for what, base in [("empty", b""), ("the route", b"https://h" + ROUTE + b"old"),
                       ("a dot at the end", b"https://h."), ("raw 0xFF", b"https://h/\xff"),
                       ("encoded lone surrogate", b"https://h/\xed\xb0\x80"), ("overlong slash", b"https://h\xc0\xaf"),
                       ("U+2028", b"https://h/\xe2\x80\xa8"), ("7 routes", b"h" + ROUTE * 7),
                       ("8 routes", b"h" + ROUTE * 8), ("100 routes", b"h" + ROUTE * 100)]:
        link = seed.build(base=base)
        as_text = base.decode("utf-8", "replace")
        corpus.add(seed, "base URL with %s, signed" % what, link)
        corpus.add(seed, "base URL with %s, signed, that base expected" % what, link,
                   expected_base_url=as_text if utf8_ok(base) else seed.base_url)
    # Claims that do not open as UTF-8 text, correctly sealed and signed.
    for what, claims, want in [("raw 0xFF", b"\xff", "CANNOT_OPEN"), ("overlong NUL", b"{\"a\":\"\xc0\x80\"}", "CANNOT_OPEN"),
                               ("encoded lone surrogate", b"\xed\xa0\x80", "CANNOT_OPEN"),
                               ("above U+10FFFF", b"\xf4\x90\x80\x80", "CANNOT_OPEN"),
                               ("truncated sequence", seed.claims + b"\xe2\x82", "CANNOT_OPEN"),
                               ("empty", b"", "VALID"), ("not JSON", b"not json", "VALID"),
                               ("U+FEFF in front", b"\xef\xbb\xbf" + seed.claims, "VALID")]:
        wanted = {"none": want, "kid": want, "base": want}
        corpus.add(seed, "claims %s, sealed and signed" % what, seed.build(claims=claims), want=wanted)
    # Sealing faults under a correct signature.
    other_label = seed.label[:4] + (b"3" if seed.label[4:] != b"3" else b"1")
    corpus.add(seed, "sealed under another label, signed", seed.build(label=other_label), want="CANNOT_OPEN")
    corpus.add(seed, "sealed under another key identifier, signed", seed.build(seal_kid=seed.kid + b"x"), want="CANNOT_OPEN")
    sealed = seed.seal_nonce + AESGCM(hashlib.sha256(seed.secret + seed.label + seed.kid).digest()).encrypt(
        seed.seal_nonce, seed.claims, None)
    for what, blob in [("ciphertext byte flipped", sealed[:12] + bytes([sealed[12] ^ 1]) + sealed[13:]),
                       ("tag byte flipped", sealed[:-1] + bytes([sealed[-1] ^ 0x80])),
                       ("seal nonce byte flipped", bytes([sealed[0] ^ 1]) + sealed[1:]),
                       ("last byte dropped", sealed[:-1]), ("28 zero bytes", bytes(28))]:
        corpus.add(seed, "blob with %s, signed" % what, seed.build(blob=blob), want="CANNOT_OPEN")
    corpus.add(seed, "blob of 27 bytes, signed", seed.build(blob=sealed[:27]), want="MALFORMED")
    empty_key = hashlib.sha256(seed.secret + seed.label + seed.kid).digest()
    corpus.add(seed, "blob of 28 bytes sealing nothing, signed",
               seed.build(blob=seed.seal_nonce + AESGCM(empty_key).encrypt(seed.seal_nonce, b"", None)), want="VALID")
    # Field forms, signed over the changed text: the form decides before the signature.
    exp = str(seed.expires_at).encode()
    for what, fields in [("expiry -0", {"exp": b"-0"}), ("expiry +1", {"exp": b"+1"}),
                         ("expiry with a leading zero", {"exp": b"0" + exp}), ("expiry empty", {"exp": b""}),
                         ("expiry 2^63", {"exp": b"9223372036854775808"}),
                         ("expiry -2^63 - 1", {"exp": b"-9223372036854775809"}),
                         ("expiry of 20 digits", {"exp": b"10000000000000000000"}),
                         ("expiry in hex", {"exp": b"0x10"}), ("expiry with a space", {"exp": b" " + exp}),
                         ("expiry with full-width digits", {"exp": b"\xef\xbc\x91"}),
                         ("nonce of 15 characters", {"nonce": seed.nonce[:15]}),
                         ("nonce of 17 characters", {"nonce": seed.nonce + b"A"}),
                         ("nonce with =", {"nonce": seed.nonce[:15] + b"="}),
                         ("random with +", {"rnd": b"+" + seed.random[1:]}),
                         ]:
        corpus.add(seed, "%s, signed" % what, seed.build(**fields), want="MALFORMED")
    # The signature's 22 characters carry 4 unused bits; set one in an otherwise right signature.
    good = seed.build().rsplit(b".", 2)[1]
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    loose = good[:-1] + bytes([alphabet[alphabet.index(good[-1]) ^ 1]])
    corpus.add(seed, "signature with a non-zero unused bit", seed.build(sig=loose), want="MALFORMED")


def expiry_edges(corpus, seed):
    """Links signed with expiries at the edges, checked at clock readings around them."""
    for exp in (INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX):
        link = seed.build(exp=str(exp).encode())
        nows = sorted({INT64_MIN, INT64_MAX, 0} | {n for n in (exp - 1, exp, exp + 1) if INT64_MIN <= n <= INT64_MAX})
        for now in nows:
            for leeway in (0, 1, 30, INT64_MAX):
                corpus.add(seed, "expiry %d at %d with leeway %d" % (exp, now, leeway), link, now=now, leeway=leeway)


def key_tables(corpus, seed):
    """What the key lookup gives, for the seed's own link and for a malformed one."""
    link = seed.link
    kid = seed.kid.decode("utf-8")
    bad = link[:-1] + b"="
    for what, secrets, others, want in [
            ("no secret for the key identifier", {"other": seed.secret}, None, "UNKNOWN_KEY"),
            ("an empty secret", {kid: b""}, None, "UNKNOWN_KEY"),
            ("an empty secret for every key identifier", {}, b"", "UNKNOWN_KEY"),
            ("the secret for every key identifier", {}, seed.secret, "VALID"),
            ("a wrong secret", {kid: seed.secret + b"x"}, None, "BAD_SIGNATURE"),
            ("a wrong secret for every key identifier", {}, seed.secret + b"x", "BAD_SIGNATURE"),
            ("the secret with a trailing line break", {kid: seed.secret + b"\n"}, None, "BAD_SIGNATURE")]:
        wanted = want
        if want == "UNKNOWN_KEY" and seed.base_url == "":
            wanted = None
        corpus.add(seed, "link under a table with " + what, link, secrets=secrets, others=others,
                   want=wanted if seed.name == "defaults" else None)
        corpus.add(seed, "malformed link under a table with " + what, bad, secrets=secrets, others=others,
                   want="MALFORMED")


def route_ambiguity(corpus, seed):
    """Key identifiers and base URLs that both hold the route: the signature picks the split."""
    secret = seed.secret
    for what, base, kid in [("base and key identifier hold the route", b"https://h/r/v2.a", b"b/r/v2.c"),
                            ("key identifier is the route's tail", b"https://h", b"x/r/v2."),
                            ("key identifier that looks like the end of the base", b"https://h/r/v2.k", b"k")]:
        link = seed.build(base=base, kid=kid)
        for table, secrets, others in [("one secret for every key identifier", {}, secret),
                                       ("the true key identifier only", {kid.decode(): secret}, None),
                                       ("another secret for the first candidate",
                                        {(base.split(ROUTE, 1)[1] + ROUTE + kid).decode() if ROUTE in base else "-": b"zz",
                                         kid.decode(): secret}, None)]:
            corpus.add(seed, "%s, %s" % (what, table), link, secrets=secrets, others=others,
                       expected_kid=kid.decode(), expected_base_url=base.decode())
            # Expectations that pin another split: the signature must then fail.
            prefix = link.rsplit(b".", 5)[0]
            last = prefix.rindex(ROUTE)
            corpus.add(seed, "%s, %s, the last split expected" % (what, table), link, secrets=secrets,
                       others=others, expected_kid=prefix[last + 6:].decode(),
                       expected_base_url=prefix[:last].decode())
            corpus.add(seed, "%s, %s, neighbouring texts expected" % (what, table), link, secrets=secrets,
                       others=others, expected_kid=kid.decode() + "x", expected_base_url=base.decode() + "/r")
    # Nine candidates: too many without expectations, one with.
    kid = b"a" + ROUTE * 4 + b"b"
    link = seed.build(base=b"https://h" + ROUTE * 4, kid=kid)
    corpus.add(seed, "nine candidates", link, others=secret, expected_kid=kid.decode(),
               expected_base_url="https://h" + "/r/v2." * 4,
               want={"none": "MALFORMED", "kid": "VALID", "base": "VALID"})


def build(links):
    label = links["label"].encode("ascii")
    corpus = Corpus(label)
    seeds = [Seed(c, label) for c in links["cases"]]
    for seed in seeds:
        text_mutations(corpus, seed)
    for seed in seeds[:1] + [s for s in seeds if s.name in (
            "key identifier holding the route, base holding it too", "empty key identifier",
            "non-ASCII secret, key identifier, base URL and claims", "empty base URL",
            "secret of 65 bytes (hashed to 32 for HMAC)")]:
        resigned_mutations(corpus, seed)
        key_tables(corpus, seed)
    expiry_edges(corpus, seeds[0])
    route_ambiguity(corpus, seeds[0])
    extra = settings_cases()
    extra["lookup_cases"] = lookup_cases(seeds)
    return corpus, extra


COMMENT = ("Mutated links and the verdict each verifier must give under three settings, written by "
           "scripts/make-vectors from vectors/links.json; do not edit by hand. The format is described "
           "in docs/verifying-links.md (\"The shared corpus\").")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("output")
    p.add_argument("--links", default=None)
    p.add_argument("--check", action="store_true")
    args = p.parse_args(argv)
    links_path = args.links or __file__.rsplit("/", 3)[0] + "/vectors/links.json"
    with open(links_path, encoding="utf-8") as f:
        corpus, extra = build(json.load(f))
        text = corpus.text(COMMENT, extra)
    if args.check:
        with open(args.output, encoding="utf-8") as f:
            if f.read() != text:
                print("make_link_corpus: %s is not what the generator writes; run scripts/make-vectors"
                      % args.output, file=sys.stderr)
                return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
