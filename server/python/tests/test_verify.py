"""Tests of the verifier: links of the Java reference minter (made by its main with a seeded
generator and kept below), changed and malformed links, settings, the key lookup (every kind of
answer, sync and async, how often it runs), the result's fields, the cases of the library's
links file and the shared corpus (cases, settings and lookup cases)."""

import asyncio
import datetime
import gc
import json
import random
import time
import unittest
import unittest.mock
import warnings

from support import CORPUS, ROOT, VECTORS, load_json, mint

import signedlink_verifier as sv
from signedlink_verifier import (LinkRefused, SettingsError, Verifier, verify_link,
                                 verify_link_async)

MINTED = [
    {"name": "defaults", "secret": "secret-1", "kid": "k1", "base_url": "https://links.example/", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"tt0133093\",\"kid\":\"k1\",\"nce\":\"NZ1BuveK_g3hu-eu\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://links.example/r/v2.k1.1767226200.NZ1BuveK_g3hu-eu.KMBFDOQ8CE9Luyvxg53uRm2F.it-FVQFRPvMIYf7d0r_ZKg.LLW-amGqmgxhF71nEAk8RM1jXqksH5hzzZ3Owugx9hL_O67ycbSwj5pkb6vbzTaAd8G7kLZlTJ-0o8H7QnjSfgCSiBbRgcZzEPmZlXi__5rMxIJioap4mhqo5i2lEqT9AaFO3WsuGugwGTMqWGZ8TlMQUMvnTmxRg-YwylAGeIlC94wXhJO_nHISfEH2NnyzvzD-oQ"},
    {"name": "every option", "secret": "secret-1", "kid": "k1", "base_url": "https://links.example", "now": 1767225600, "expires_at": 1767229200, "claims_json": "{\"audio\":\"en\",\"compact\":1,\"dub\":\"\",\"e\":7,\"exp\":1767229200,\"format\":\"hls\",\"id\":\"tt1\",\"kid\":\"k1\",\"lang\":\"fr\",\"nce\":\"3JeFc5mOaF6IXLNh\",\"op\":\"velmorat\",\"providers\":[],\"s\":2,\"servers\":[\"a\",\"b\"],\"subtitles\":0,\"type\":\"show\",\"v\":1,\"verify\":1}", "link": "https://links.example/r/v2.k1.1767229200.3JeFc5mOaF6IXLNh.-GyXRiC-v7ARALJ2VFcYww9A.2mEfpoh8GzGx-2LgB8I2Qw.bMjjoYj_8RBZ62-8Oe7WL6UZmDKvfa7pM0bhXoC70CsVPhFix28ishWsveBQfFu2pocjXthI80ATQy_LuFm4sJvetaOWGVYvonm9Oq33Qkup4CpV5melEeMJA8L7rkfSXx3QZ-b8Zt1YNtFYKuYh0LsncqB3lv3a1MkePWfLOGj3aXHCTm22rZXZAqIZPJeautXu07e9TSp-cy3qH76RQz3BSnO8k2K8dBOu_eQKKp92vHn0hFrTlGd2YYvzPVzUWd32zp-e-Wtw65RfOxXEJdlmjxvTTu7_l-gJ0JW-a1UZVdZ2ne5ErSSP_XE7ShSPbBTl0DLKK5-vB4PmishYTOMPBmFvvA"},
    {"name": "dotted key id", "secret": "secret-2", "kid": "2026.01.k", "base_url": "https://h/r/v2.proxy", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"x\",\"kid\":\"2026.01.k\",\"nce\":\"Vd-9b4O4lnDW2fm_\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://h/r/v2.proxy/r/v2.2026.01.k.1767226200.Vd-9b4O4lnDW2fm_.Utg97twL9mIFg1zMFq1oLYxH.FN5Ab6RVffk4ZY4qqz4Q9g.iib0UCeYSVmbVt1TJCrPUJF1KB2xMZ_WZpLcJHj-7nAE3cTRvo88YwlgJiygCT79lpXAJCsVtJv6DPPaOop2ABTI_DzTvrKb5kswZx1cfxFaATIS2VpSRguF578MJp2H7kO7JWFnzKIpvO6wapdL6Ob-qJfY-44OGtfRZRnh8duqRqBex6BoC9G-lsvnqBPGZ7R1"},
    {"name": "non-ASCII", "secret": "пароль", "kid": "ключ", "base_url": "https://пример.рф", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"\\\"q\\\" \\u0001 é\",\"kid\":\"ключ\",\"nce\":\"GlcrQPJ_ctN_NHtd\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://пример.рф/r/v2.ключ.1767226200.GlcrQPJ_ctN_NHtd.mXkWLPqVnSgypGGW2SwwRpfp.-j3CHelmqPbtL3KwwCGwDw.U8ACbMSkXrMvkoKePZ--EkK8MavyrkyIJWnqVuMoUJI2LnXeqHMG6BzWQYOaS69zMaHrOWLcq6UTp65ykNJYXw8tdD1kKIncIlafuGpEwcoW_6QnOcS3Am7FQJjS2Cn2hdD2cCOUBu0A4hBUWRNmpV3BCXDyvBM7ZcbGpFzUbEgSd_w52z-KnPYc72wjEGsxCcZxcEDgbRNnABUJRdzGEA"},
    {"name": "empty key id, negative expiry", "secret": "s", "kid": "", "base_url": "", "now": 1767225600, "expires_at": -232774400, "claims_json": "{\"e\":1,\"exp\":-232774400,\"id\":\"x\",\"kid\":\"\",\"nce\":\"7oJ8lO3JNRfvfaTA\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "/r/v2..-232774400.7oJ8lO3JNRfvfaTA.zilyzJsGCwi2RghR86OgW7EC.j7K6hDxY0NsribU6Ow-NmA.9zLtI1vRKD7VAhGSX6lSB0xDf1YLs5TXoCj50xGeUQNnJP7xkgWFj8XjBq4ehL2-26BV4p4mnEloES5Ss8ncBlJ9MNGMEr2WmaWGLvFJpGplsL98F55PTjC_J32Wje42KQvyxSZMJDaZmP_KAJwcbMthrZlfZ7F-QWBtVGSuoTRWJ80pWQ63Ps4b"},
]

DEFAULTS = MINTED[0]
NOW = DEFAULTS["now"]
LINK = DEFAULTS["link"]


def reason(link, lookup, **kw):
    now = kw.pop("now", NOW)
    return Verifier(lookup, **kw).verify(link, now_seconds=now).reason


def field_start(link, k):
    """Offset of field k (0 = key id, 5 = payload) among the six after the route."""
    if k == 0:
        return link.rfind("/r/v2.", 0, len(link) - 90) + 6
    at = len(link)
    for _ in range(6 - k):
        at = link.rindex(".", 0, at)
    return at + 1


class Recorder:
    """A key lookup that answers from a table and records the key identifiers it was asked for."""

    def __init__(self, answers, is_async=False):
        self.answers, self.calls, self.is_async = answers, [], is_async

    def _answer(self, kid):
        self.calls.append(kid)
        answer = self.answers.get(kid)
        if isinstance(answer, BaseException):
            raise answer
        return answer() if callable(answer) else answer

    def __call__(self, kid):
        if not self.is_async:
            return self._answer(kid)

        async def later():
            await asyncio.sleep(0)
            return self._answer(kid)
        return later()


class VerifyTest(unittest.TestCase):
    def test_minted_links_open_with_every_field(self):
        for c in MINTED:
            with self.subTest(c["name"]):
                now = min(c["now"], c["expires_at"] - 1)
                for lookup, kw in ((c["secret"], {}),
                                   ({c["kid"]: c["secret"].encode()},
                                    {"expected_base_url": c["base_url"],
                                     "expected_kid": c["kid"]})):
                    r = Verifier(lookup, **kw).verify(c["link"], now_seconds=now)
                    self.assertTrue(r.valid, r)
                    parts = c["link"].rsplit(".", 5)
                    self.assertEqual((c["kid"], c["base_url"].rstrip("/"), c["expires_at"],
                                      parts[2], parts[3], c["claims_json"],
                                      json.loads(c["claims_json"]), None),
                                     (r.kid, r.base_url, r.expires_at, r.link_nonce,
                                      r.link_random, r.claims_json, r.claims, r.cause))

    def test_result_is_frozen_and_keeps_claims_out_of_repr(self):
        r = Verifier("secret-1").verify(LINK, now_seconds=NOW)
        with self.assertRaises(AttributeError):
            r.kid = "k2"  # type: ignore[misc]
        self.assertNotIn("tt0133093", repr(r))
        self.assertIn("tt0133093", r.claims_json)

    def test_changed_signed_field_is_refused(self):
        for k in range(6):
            at = field_start(LINK, k)
            swap = {"k": "j", "1": "2", "A": "B"}.get(LINK[at], "A")
            with self.subTest(field=k):
                self.assertEqual("BAD_SIGNATURE",
                                 reason(LINK[:at] + swap + LINK[at + 1:], "secret-1"))
        moved = "https://elsewhere" + LINK[len("https://links.example"):]
        r = Verifier("secret-1").verify(moved, now_seconds=NOW)
        self.assertEqual(("https://elsewhere", DEFAULTS["claims_json"]), (r.base_url, r.claims_json))

    def test_wrong_keys(self):
        self.assertEqual("BAD_SIGNATURE", reason(LINK, "secret-2"))
        self.assertEqual("CANNOT_OPEN", reason(LINK, "secret-1", key_label="lnkv3"))
        self.assertEqual("UNKNOWN_KEY", reason(LINK, ""))
        self.assertEqual("VALID", reason(LINK, {"k0": b"old", "k1": b"secret-1"}))
        self.assertEqual("UNKNOWN_KEY", reason(LINK, {"k0": b"old"}.get))
        self.assertEqual("UNKNOWN_KEY", reason(LINK, "secret-1", expected_kid="k0"))
        self.assertEqual("BASE_URL_MISMATCH",
                         reason(LINK, "secret-1", expected_base_url="https://other"))

    def test_malformed_fields(self):
        exp, nonce, sig, payload = (field_start(LINK, k) for k in (1, 2, 4, 5))
        head, after_exp = LINK[:exp], LINK[nonce - 1:]
        cases = {
            "truncated signature": LINK[:sig] + LINK[sig + 1:],
            "signature padded": LINK[:payload - 1] + "==" + LINK[payload - 1:],
            "payload padded": LINK + "=",
            "signature trailing bits": LINK[:payload - 2] + "B" + LINK[payload - 1:],
            "payload trailing bits": LINK[:-1] + chr(ord(LINK[-1]) ^ 1),
            "plus in the nonce": LINK[:nonce] + "+" + LINK[nonce + 1:],
            "payload too short": LINK[:payload] + "A" * 36,
            "no route": LINK.replace("/r/v2.", "/r/v3."),
            "five fields": LINK[:sig] + LINK[payload:],
            "surrogate": "\ud800" + LINK,
            "exp leading zero": head + "0" + LINK[exp:],
            "exp minus zero": head + "-0" + after_exp,
            "exp plus": head + "+1" + after_exp,
            "exp too large": head + "9223372036854775808" + after_exp,
            "exp too small": head + "-9223372036854775809" + after_exp,
            "exp other digits": head + "\u0661" + after_exp,
            "empty": "",
            "not UTF-8": b"\xff" + LINK.encode(),
            "not a text": None,
            "an int": 42,
        }
        for name, bad in cases.items():
            with self.subTest(name):
                self.assertEqual("MALFORMED", reason(bad, "secret-1"))
        self.assertEqual("MALFORMED", reason(LINK[:-1] + "=", lambda kid: 1 / 0),
                         "the form is checked before the key")

    def test_base64url_against_the_standard_library(self):
        # The verifier's strict reader against base64's decoder and encoder: a text is accepted
        # exactly when it is the unpadded encoding of what it decodes to.
        import base64
        import re
        from signedlink_verifier import _core
        rng = random.Random(7)
        alphabet = "AQgwBCDEFHIJKLMNOPRSTUVXYZabcdefhijklmnopqrstuvxyz0123456789-_+/=. é\x00"

        def reference(text):
            if len(text) % 4 == 1 or not re.fullmatch(r"[A-Za-z0-9_-]*", text):
                return None
            data = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
            return data if base64.urlsafe_b64encode(data).rstrip(b"=").decode() == text else None

        for _ in range(20000):
            text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(10)))
            self.assertEqual(reference(text), _core._strict_b64url(text), text)

    def test_link_as_bytes_bytearray_and_memoryview(self):
        for link in (LINK.encode(), bytearray(LINK.encode()), memoryview(LINK.encode())):
            with self.subTest(type(link).__name__):
                self.assertEqual("VALID", reason(link, "secret-1"))

    def test_expiry_and_leeway(self):
        exp = DEFAULTS["expires_at"]
        for now, leeway, want in ((exp - 1, 0, "VALID"), (exp, 0, "EXPIRED"),
                                  (exp + 29, 30, "VALID"), (exp + 30, 30, "EXPIRED"),
                                  (exp + 29, datetime.timedelta(seconds=30), "VALID")):
            with self.subTest(now=now, leeway=leeway):
                self.assertEqual(want, reason(LINK, "secret-1", now=now, leeway_seconds=leeway))
        negative = MINTED[4]
        self.assertEqual("VALID", reason(negative["link"], "s", now=negative["expires_at"] - 1))
        # An expired link is not opened, and its fields are there for diagnostics.
        r = Verifier("secret-1").verify(LINK, now_seconds=exp)
        self.assertEqual(("EXPIRED", "k1", exp, None, None),
                         (r.reason, r.kid, r.expires_at, r.claims_json, r.claims))

    def test_now_as_datetime(self):
        exp = DEFAULTS["expires_at"]
        utc = datetime.timezone.utc
        before = datetime.datetime.fromtimestamp(exp - 1, utc) + datetime.timedelta(
            microseconds=999999)
        self.assertEqual("VALID", reason(LINK, "secret-1", now=before))
        at = datetime.datetime.fromtimestamp(exp, datetime.timezone(datetime.timedelta(hours=5)))
        self.assertEqual("EXPIRED", reason(LINK, "secret-1", now=at))
        for bad in (datetime.datetime(2026, 1, 1), float(NOW), True, "1767225600", 1 << 63):
            with self.subTest(now=bad), self.assertRaises(SettingsError):
                Verifier("secret-1").verify(LINK, now_seconds=bad)

    def test_settings_are_checked_when_made(self):
        bad = [dict(key_label="lnkv"), dict(key_label="lnkv22"), dict(key_label="lnké"),
               dict(key_label="lnk v"), dict(key_label=b"lnk\x00v"), dict(key_label=5),
               dict(leeway_seconds=-1), dict(leeway_seconds=1.5), dict(leeway_seconds=True),
               dict(leeway_seconds=1 << 63), dict(leeway_seconds=datetime.timedelta(-1)),
               dict(leeway_seconds=datetime.timedelta(seconds=1.5)), dict(max_link_len=0),
               dict(max_link_len=8192.0), dict(max_link_len=None), dict(max_link_len=1 << 31),
               dict(expected_base_url="https://h\ud800"), dict(expected_kid=b"k1"),
               dict(expected_kid="k\udcff")]
        for kw in bad:
            with self.subTest(kw), self.assertRaises(SettingsError) as raised:
                Verifier("secret-1", **kw)
            self.assertIsInstance(raised.exception, ValueError)
            self.assertNotIsInstance(raised.exception, LinkRefused)
        for lookup in (None, 42, ["k1"], "\ud800"):
            with self.subTest(lookup=lookup), self.assertRaises(SettingsError):
                Verifier(lookup)
        with self.assertRaises(TypeError):
            Verifier("secret-1", expectedBaseUrl="https://h")  # type: ignore[call-arg]
        v = Verifier("s", key_label=b"a-._~", expected_base_url="https://h///")
        self.assertEqual((b"a-._~", "https://h", 8192, 0),
                         (v.key_label, v.expected_base_url, v.max_link_len, v.leeway_seconds))

    def test_length_limit_counts_utf8_bytes_first(self):
        n = len(LINK)
        self.assertEqual("VALID", reason(LINK, "secret-1", max_link_len=n))
        self.assertEqual("MALFORMED", reason(LINK, lambda kid: 1 / 0, max_link_len=n - 1))
        c = MINTED[3]  # non-ASCII: more UTF-8 bytes than characters
        size = len(c["link"].encode("utf-8"))
        for link in (c["link"], c["link"].encode("utf-8")):
            self.assertEqual("VALID", reason(link, c["secret"], max_link_len=size))
            self.assertEqual("MALFORMED", reason(link, c["secret"], max_link_len=size - 1))
        self.assertEqual("MALFORMED", reason("/r/v2." + "k" * 8200 + LINK[26:], "secret-1"),
                         "the default limit is 8192 bytes")

    def test_one_megabyte_of_routes_in_linear_time(self):
        # A 1 MB link of each shape against one 8 times shorter: linear work takes about 8 times
        # as long (up to 20 measured, as the long one leaves the caches), quadratic 64 times.
        # The length limit is raised above both explicitly.
        tail = LINK[len("https://links.example"):]
        shapes = {
            "route flood": lambda n: "/r/v2." * (n // 6) + tail,
            "route flood after a base": lambda n: "https://h" + "/r/v2." * (n // 6) + tail[6:],
            "dots": lambda n: "." * n,
            "routes without fields": lambda n: "/r/v2." * (n // 6) + "x",
        }

        def fastest(verifier, link):
            best = float("inf")
            for _ in range(5):
                start = time.perf_counter()
                verifier.verify(link, now_seconds=NOW)
                best = min(best, time.perf_counter() - start)
            return best

        for name, make in shapes.items():
            for kw in ({}, {"expected_kid": "k1"}, {"expected_base_url": "https://h"}):
                with self.subTest(name, **kw):
                    verifier = Verifier("secret-1", max_link_len=1 << 21, **kw)
                    small, big = make(1 << 17), make(1 << 20)
                    ratio = fastest(verifier, big) / max(fastest(verifier, small), 1e-6)
                    self.assertLess(ratio, 40, "8 times the link took %.0f times as long" % ratio)

    def test_mutations_never_pass_changed(self):
        rng = random.Random(5)
        inserts = [".", "=", "/", "+", "-", "A", "é", "/r/v2."]
        verifier = Verifier(lambda kid: b"secret-2")  # any kid, so only signatures decide
        original = MINTED[2]["link"]
        for _ in range(1500):
            link = original
            for _ in range(rng.randint(1, 3)):
                at = rng.randrange(len(link)) if link else 0
                op = rng.randrange(4)
                if op == 0:
                    link = link[:at] + chr(ord(link[at]) ^ (1 << rng.randrange(7))) + link[at + 1:]
                elif op == 1:
                    link = link[:at]
                elif op == 2:
                    link = link[:at] + rng.choice(inserts) + link[at:]
                else:
                    link = link[:at] + link[at + 1:]
                if not link:
                    break
            r = verifier.verify(link, now_seconds=NOW)
            if r.valid:
                cut = link.rindex("/r/v2." + r.kid + ".")
                self.assertTrue(original.endswith(link[cut:]), link)
                self.assertEqual(MINTED[2]["claims_json"], r.claims_json)


class LookupTest(unittest.TestCase):
    """What a key lookup may answer, sync and async, and how often it runs."""

    class Thing:
        pass

    # answer -> verdict for the defaults link (signed with "secret-1")
    ANSWERS = [
        ("bytes", b"secret-1", "VALID"), ("bytearray", bytearray(b"secret-1"), "VALID"),
        ("memoryview", memoryview(b"xsecret-1")[1:], "VALID"), ("str", "secret-1", "VALID"),
        ("none", None, "UNKNOWN_KEY"), ("empty bytes", b"", "UNKNOWN_KEY"),
        ("empty str", "", "UNKNOWN_KEY"), ("wrong secret", b"secret-2", "BAD_SIGNATURE"),
        ("int", 42, "KEY_LOOKUP_FAILED"), ("zero", 0, "KEY_LOOKUP_FAILED"),
        ("True", True, "KEY_LOOKUP_FAILED"), ("False", False, "KEY_LOOKUP_FAILED"),
        ("float", 1.5, "KEY_LOOKUP_FAILED"), ("list", [115], "KEY_LOOKUP_FAILED"),
        ("dict", {}, "KEY_LOOKUP_FAILED"), ("object", Thing(), "KEY_LOOKUP_FAILED"),
        ("lone surrogate", "secret-1\ud800", "KEY_LOOKUP_FAILED"),
        ("raises", KeyError("k1"), "KEY_LOOKUP_FAILED"),
    ]

    def test_every_kind_of_answer(self):
        for name, answer, want in self.ANSWERS:
            for is_async in (False, True):
                with self.subTest(name, is_async=is_async):
                    lookup = Recorder({"k1": answer}, is_async)
                    v = Verifier(lookup)
                    r = asyncio.run(v.verify_async(LINK, now_seconds=NOW)) if is_async else \
                        v.verify(LINK, now_seconds=NOW)
                    self.assertEqual((want, ["k1"]), (r.reason, lookup.calls))
                    self.assertEqual(want == "KEY_LOOKUP_FAILED", r.cause is not None)
                    if isinstance(answer, BaseException):
                        self.assertIs(answer, r.cause)

    def test_an_int_signed_link_is_never_valid(self):
        forged = mint(bytes(42), "k1", "https://h", '{"id":"x"}', NOW + 60)
        self.assertEqual("KEY_LOOKUP_FAILED", reason(forged, lambda kid: 42))
        self.assertEqual("VALID", reason(forged, lambda kid: bytes(42)))

    def test_awaitables_to_the_sync_verify_fail_without_a_warning(self):
        async def lookup(kid):
            return b"secret-1"
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            r = Verifier(lookup).verify(LINK, now_seconds=NOW)
            gc.collect()
        self.assertEqual("KEY_LOOKUP_FAILED", r.reason)
        self.assertIsInstance(r.cause, TypeError)
        self.assertEqual("VALID", asyncio.run(Verifier(lookup).verify_async(LINK, now_seconds=NOW))
                         .reason)

    def test_raising_api_carries_the_cause(self):
        failure = ConnectionError("key store down")
        with self.assertRaises(sv.KeyLookupFailed) as raised:
            verify_link(LINK, Recorder({"k1": failure}), now_seconds=NOW)
        e = raised.exception
        self.assertEqual(("KEY_LOOKUP_FAILED", failure, failure),
                         (e.reason, e.cause, e.__cause__))
        self.assertNotIsInstance(e, ValueError)
        for link, kw, kind in ((LINK, {"now_seconds": DEFAULTS["expires_at"]}, sv.LinkExpired),
                               ("x", {}, sv.MalformedLink),
                               (LINK, {"expected_kid": "k2"}, sv.UnknownKey)):
            with self.subTest(kind.__name__):
                with self.assertRaises(kind) as raised:
                    verify_link(link, "secret-1", **{"now_seconds": NOW, **kw})
                self.assertIsInstance(raised.exception, LinkRefused)
                self.assertIsNone(raised.exception.__cause__)
        self.assertEqual("k1", asyncio.run(verify_link_async(LINK, Recorder({"k1": b"secret-1"},
                                                                            True),
                                                             now_seconds=NOW)).kid)
        with self.assertRaises(sv.LinkExpired) as raised:
            asyncio.run(verify_link_async(LINK, "secret-1", now_seconds=DEFAULTS["expires_at"]))
        self.assertEqual("k1", raised.exception.result.kid)
        self.assertIs(sv.LinkError, LinkRefused)

    def test_the_copy_of_the_secret_is_wiped(self):
        import hmac as hmac_module
        from signedlink_verifier import _core
        seen = []
        real = hmac_module.digest

        def spy(key, msg, digest):
            seen.append(key)
            return real(key, msg, digest)

        for link, now, want in ((LINK, NOW, "VALID"), (LINK, DEFAULTS["expires_at"], "EXPIRED"),
                                (LINK[:-2] + "AA", NOW, "BAD_SIGNATURE")):
            with self.subTest(want), unittest.mock.patch.object(_core.hmac, "digest", spy):
                seen.clear()
                self.assertEqual(want, Verifier(lambda kid: "secret-1").verify(
                    link, now_seconds=now).reason)
                self.assertEqual(1, len(seen))
                self.assertIsInstance(seen[0], bytearray)
                self.assertEqual(bytearray(8), seen[0], "wiped before verify returned")

    def test_cancellation_is_not_a_lookup_failure(self):
        async def lookup(kid):
            raise asyncio.CancelledError()
        with self.assertRaises(asyncio.CancelledError):
            asyncio.run(Verifier(lookup).verify_async(LINK, now_seconds=NOW))


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.corpus = load_json(CORPUS)

    def test_cases(self):
        corpus = self.corpus
        label = corpus["label"]
        for c in corpus["cases"]:
            table = corpus["key_tables"][c["keys"]]
            link = c["link"] if "link" in c else bytes.fromhex(c["link_hex"])

            def secret_for(kid, table=table):
                found = table["secrets"].get(kid, table.get("others"))
                return None if found is None else bytes.fromhex(found)

            for setting in ("none", "kid", "base"):
                kw = {"expected_kid": c["expected_kid"]} if setting == "kid" else (
                    {"expected_base_url": c["expected_base_url"]} if setting == "base" else {})
                v = Verifier(secret_for, key_label=label, leeway_seconds=int(c["leeway"]),
                             max_link_len=1 << 20, **kw)
                r = v.verify(link, now_seconds=int(c["now"]))
                where = "%s (setting %s)" % (c["name"], setting)
                self.assertEqual(c["verdicts"][setting], r.reason, where)
                if r.valid:
                    o = c["opened"]
                    self.assertEqual((o["kid"], int(o["expires_at"]), o["claims_json"]),
                                     (r.kid, r.expires_at, r.claims_json), where)

    @staticmethod
    def settings_of(entry):
        kw = {}
        if "key_label" in entry:
            kw["key_label"] = entry["key_label"]
        if "key_label_hex" in entry:
            kw["key_label"] = bytes.fromhex(entry["key_label_hex"])
        if "leeway" in entry:
            kw["leeway_seconds"] = int(entry["leeway"])
        if "max_link_len" in entry:
            kw["max_link_len"] = int(entry["max_link_len"])
        for name in ("expected_kid", "expected_base_url"):
            if name in entry:
                kw[name] = entry[name]
            if name + "_hex" in entry:  # Python's str of bytes that are not UTF-8
                kw[name] = bytes.fromhex(entry[name + "_hex"]).decode("utf-8", "surrogateescape")
        return None if entry.get("missing_lookup") else "secret-1", kw

    def test_settings_errors_and_settings_ok(self):
        used = {"name", "key_label", "key_label_hex", "leeway", "max_link_len", "expected_kid",
                "expected_base_url", "expected_kid_hex", "expected_kid_utf16_hex",
                "expected_base_url_hex", "expected_base_url_utf16_hex", "missing_lookup"}
        self.assertTrue(self.corpus["settings_errors"] and self.corpus["settings_ok"])
        for entry in self.corpus["settings_errors"]:
            with self.subTest(entry["name"]):
                self.assertLessEqual(set(entry), used)
                lookup, kw = self.settings_of(entry)
                with self.assertRaises(SettingsError):
                    Verifier(lookup, **kw)
        for entry in self.corpus["settings_ok"]:
            with self.subTest(entry["name"]):
                self.assertLessEqual(set(entry), used)
                lookup, kw = self.settings_of(entry)
                Verifier(lookup, **kw)

    def test_lookup_cases_sync_and_async(self):
        class Obj:
            pass

        def answer_of(a):
            kind = a["kind"]
            if kind == "fails":
                return RuntimeError("the key store failed")
            answer = {"secret": lambda: bytes.fromhex(a["hex"]), "text": lambda: a["text"],
                      "none": lambda: None, "empty": lambda: b"",
                      # numbers are decimal texts in the file: the answer is the number
                      "int": lambda: int(a["value"]), "float": lambda: float(a["value"]),
                      "bool": lambda: a["value"] in (True, "true"),
                      "object": lambda: Obj(), "list": lambda: [1, 2]}[kind]()
            return answer

        cases = self.corpus["lookup_cases"]
        self.assertTrue(cases)
        for c in cases:
            for is_async in (False, True):
                with self.subTest(c["name"], is_async=is_async):
                    kw = {k: c[k] for k in ("expected_kid", "expected_base_url") if k in c}
                    if "max_link_len" in c:
                        kw["max_link_len"] = int(c["max_link_len"])
                    lookup = Recorder({k: answer_of(a) for k, a in c["lookup"].items()}, is_async)
                    v = Verifier(lookup, key_label=self.corpus["label"],
                                 leeway_seconds=int(c["leeway"]), **kw)
                    now = int(c["now"])
                    r = asyncio.run(v.verify_async(c["link"], now_seconds=now)) if is_async \
                        else v.verify(c["link"], now_seconds=now)
                    self.assertEqual(c["reason"], r.reason)
                    if "calls" in c:
                        self.assertEqual(c["calls"], lookup.calls)


class LinksFileTest(unittest.TestCase):
    def test_links_file_and_the_test_minter(self):
        doc = load_json(VECTORS)
        label = doc["label"]
        for c in doc["cases"]:
            with self.subTest(c["name"]):
                rnd = {k: bytes.fromhex(v) for k, v in c["random_hex"].items()}
                self.assertEqual(c["link"], mint(c["secret"], c["kid"], c["base_url"],
                                                 c["claims_json"], c["expires_at"],
                                                 rnd["link_nonce"], rnd["link_random"],
                                                 rnd["seal_nonce"], label.encode()))
                r = Verifier(c["secret"], key_label=label, max_link_len=1 << 20).verify(
                    c["link"], now_seconds=c["now"])
                if c["expires_at"] > c["now"]:
                    self.assertEqual(("VALID", c["kid"], c["expires_at"], c["claims_json"]),
                                     (r.reason, r.kid, r.expires_at, r.claims_json))
                else:
                    self.assertEqual("EXPIRED", r.reason)
        for c in doc.get("invalid", []):
            with self.subTest(c["name"]):
                secret = c["secret"].encode("utf-8")
                keys = {c["kid"]: secret}
                self.assertEqual(c["reason"], reason(
                    c["link"], keys, key_label=label, now=c.get("now", -(1 << 63)),
                    leeway_seconds=c.get("leeway", 0), expected_base_url=c.get("base_url")))


DOC = ROOT + "/docs/verifying-links.md"


class DocExampleTest(unittest.TestCase):
    """The Python block of docs/verifying-links.md, run as it stands against the links file."""

    def test_doc_example_reads_the_links_file(self):
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        blocks = doc.split("```python\n")
        self.assertEqual(2, len(blocks), "one Python block in the doc")
        example = {}
        exec(compile(blocks[1].split("```")[0], DOC, "exec"), example)  # noqa: S102
        open_link = example["open_link"]
        vectors = load_json(VECTORS)
        label = vectors["label"].encode("ascii")

        def reason_of(c, now, leeway=0):
            try:
                open_link(c["link"], c["secret"], label, now=now, leeway=leeway)
            except ValueError as e:
                return str(e)
            return None

        for c in vectors["cases"]:
            with self.subTest(c["name"]):
                if c["expires_at"] > c["now"]:
                    self.assertEqual((c["kid"], c["expires_at"], c["claims_json"]),
                                     open_link(c["link"], c["secret"], label, now=c["now"]))
                else:
                    self.assertEqual("EXPIRED", reason_of(c, c["now"]))
        for c in vectors["invalid"]:
            if "base_url" in c:
                continue  # the example takes no expected base URL
            with self.subTest(c["name"]):
                self.assertEqual(c["reason"],
                                 reason_of(c, c.get("now", -(1 << 63)), c.get("leeway", 0)))
        self.assertEqual("MALFORMED", reason_of({"link": "", "secret": "s"}, 0))


if __name__ == "__main__":
    unittest.main()
