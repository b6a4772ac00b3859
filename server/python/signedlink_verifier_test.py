#!/usr/bin/env python3
"""Tests of signedlink_verifier.py: links of the Java reference minter (made by its main with a
seeded generator and kept below), changed and malformed links, the command line, the cases of the
library's links file when it exists (SIGNEDLINK_VECTORS, else vectors/links.json) and the shared
corpus (SIGNEDLINK_CORPUS, else vectors/corpus.json)."""

import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signedlink_verifier import LinkError, verify_link  # noqa: E402

MINTED = [
    {"name": "defaults", "secret": "secret-1", "kid": "k1", "base_url": "https://links.example/", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"tt0133093\",\"kid\":\"k1\",\"nce\":\"NZ1BuveK_g3hu-eu\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://links.example/r/v2.k1.1767226200.NZ1BuveK_g3hu-eu.KMBFDOQ8CE9Luyvxg53uRm2F.it-FVQFRPvMIYf7d0r_ZKg.LLW-amGqmgxhF71nEAk8RM1jXqksH5hzzZ3Owugx9hL_O67ycbSwj5pkb6vbzTaAd8G7kLZlTJ-0o8H7QnjSfgCSiBbRgcZzEPmZlXi__5rMxIJioap4mhqo5i2lEqT9AaFO3WsuGugwGTMqWGZ8TlMQUMvnTmxRg-YwylAGeIlC94wXhJO_nHISfEH2NnyzvzD-oQ"},
    {"name": "every option", "secret": "secret-1", "kid": "k1", "base_url": "https://links.example", "now": 1767225600, "expires_at": 1767229200, "claims_json": "{\"audio\":\"en\",\"compact\":1,\"dub\":\"\",\"e\":7,\"exp\":1767229200,\"format\":\"hls\",\"id\":\"tt1\",\"kid\":\"k1\",\"lang\":\"fr\",\"nce\":\"3JeFc5mOaF6IXLNh\",\"op\":\"velmorat\",\"providers\":[],\"s\":2,\"servers\":[\"a\",\"b\"],\"subtitles\":0,\"type\":\"show\",\"v\":1,\"verify\":1}", "link": "https://links.example/r/v2.k1.1767229200.3JeFc5mOaF6IXLNh.-GyXRiC-v7ARALJ2VFcYww9A.2mEfpoh8GzGx-2LgB8I2Qw.bMjjoYj_8RBZ62-8Oe7WL6UZmDKvfa7pM0bhXoC70CsVPhFix28ishWsveBQfFu2pocjXthI80ATQy_LuFm4sJvetaOWGVYvonm9Oq33Qkup4CpV5melEeMJA8L7rkfSXx3QZ-b8Zt1YNtFYKuYh0LsncqB3lv3a1MkePWfLOGj3aXHCTm22rZXZAqIZPJeautXu07e9TSp-cy3qH76RQz3BSnO8k2K8dBOu_eQKKp92vHn0hFrTlGd2YYvzPVzUWd32zp-e-Wtw65RfOxXEJdlmjxvTTu7_l-gJ0JW-a1UZVdZ2ne5ErSSP_XE7ShSPbBTl0DLKK5-vB4PmishYTOMPBmFvvA"},
    {"name": "dotted key id", "secret": "secret-2", "kid": "2026.01.k", "base_url": "https://h/r/v2.proxy", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"x\",\"kid\":\"2026.01.k\",\"nce\":\"Vd-9b4O4lnDW2fm_\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://h/r/v2.proxy/r/v2.2026.01.k.1767226200.Vd-9b4O4lnDW2fm_.Utg97twL9mIFg1zMFq1oLYxH.FN5Ab6RVffk4ZY4qqz4Q9g.iib0UCeYSVmbVt1TJCrPUJF1KB2xMZ_WZpLcJHj-7nAE3cTRvo88YwlgJiygCT79lpXAJCsVtJv6DPPaOop2ABTI_DzTvrKb5kswZx1cfxFaATIS2VpSRguF578MJp2H7kO7JWFnzKIpvO6wapdL6Ob-qJfY-44OGtfRZRnh8duqRqBex6BoC9G-lsvnqBPGZ7R1"},
    {"name": "non-ASCII", "secret": "пароль", "kid": "ключ", "base_url": "https://пример.рф", "now": 1767225600, "expires_at": 1767226200, "claims_json": "{\"e\":1,\"exp\":1767226200,\"id\":\"\\\"q\\\" \\u0001 é\",\"kid\":\"ключ\",\"nce\":\"GlcrQPJ_ctN_NHtd\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "https://пример.рф/r/v2.ключ.1767226200.GlcrQPJ_ctN_NHtd.mXkWLPqVnSgypGGW2SwwRpfp.-j3CHelmqPbtL3KwwCGwDw.U8ACbMSkXrMvkoKePZ--EkK8MavyrkyIJWnqVuMoUJI2LnXeqHMG6BzWQYOaS69zMaHrOWLcq6UTp65ykNJYXw8tdD1kKIncIlafuGpEwcoW_6QnOcS3Am7FQJjS2Cn2hdD2cCOUBu0A4hBUWRNmpV3BCXDyvBM7ZcbGpFzUbEgSd_w52z-KnPYc72wjEGsxCcZxcEDgbRNnABUJRdzGEA"},
    {"name": "empty key id, negative expiry", "secret": "s", "kid": "", "base_url": "", "now": 1767225600, "expires_at": -232774400, "claims_json": "{\"e\":1,\"exp\":-232774400,\"id\":\"x\",\"kid\":\"\",\"nce\":\"7oJ8lO3JNRfvfaTA\",\"op\":\"velmorat\",\"s\":1,\"type\":\"movie\",\"v\":1}", "link": "/r/v2..-232774400.7oJ8lO3JNRfvfaTA.zilyzJsGCwi2RghR86OgW7EC.j7K6hDxY0NsribU6Ow-NmA.9zLtI1vRKD7VAhGSX6lSB0xDf1YLs5TXoCj50xGeUQNnJP7xkgWFj8XjBq4ehL2-26BV4p4mnEloES5Ss8ncBlJ9MNGMEr2WmaWGLvFJpGplsL98F55PTjC_J32Wje42KQvyxSZMJDaZmP_KAJwcbMthrZlfZ7F-QWBtVGSuoTRWJ80pWQ63Ps4b"},
]

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
VECTORS = os.environ.get("SIGNEDLINK_VECTORS") or os.path.join(ROOT, "vectors", "links.json")
CORPUS = os.environ.get("SIGNEDLINK_CORPUS") or os.path.join(ROOT, "vectors", "corpus.json")

DEFAULTS = MINTED[0]
NOW = DEFAULTS["now"]


def reason(link, secret, **kw):
    try:
        verify_link(link, secret, **kw)
    except LinkError as e:
        return e.reason
    return None


def field_start(link, k):
    """Offset of field k (0 = key id, 5 = payload) among the six after the route."""
    if k == 0:
        return link.rfind("/r/v2.", 0, len(link) - 90) + 6
    at = len(link)
    for _ in range(6 - k):
        at = link.rindex(".", 0, at)
    return at + 1


class VerifyLinkTest(unittest.TestCase):
    def test_minted_links_open(self):
        for c in MINTED:
            with self.subTest(c["name"]):
                now = min(c["now"], c["expires_at"] - 1)
                self.assertEqual((c["kid"], c["expires_at"], c["claims_json"]),
                                 verify_link(c["link"], c["secret"], now=now))
                self.assertEqual((c["kid"], c["expires_at"], c["claims_json"]),
                                 verify_link(c["link"], c["secret"].encode("utf-8"), now=now,
                                             expected_base_url=c["base_url"],
                                             expected_kid=c["kid"]))

    def test_changed_signed_field_is_refused(self):
        link, secret = DEFAULTS["link"], DEFAULTS["secret"]
        for k in range(6):
            at = field_start(link, k)
            swap = {"k": "j", "1": "2", "A": "B"}.get(link[at], "A")
            with self.subTest(field=k):
                self.assertEqual("BAD_SIGNATURE",
                                 reason(link[:at] + swap + link[at + 1:], secret, now=NOW))
        moved = "https://elsewhere" + link[len("https://links.example"):]
        self.assertEqual(DEFAULTS["claims_json"], verify_link(moved, secret, now=NOW)[2])

    def test_wrong_keys(self):
        link = DEFAULTS["link"]
        self.assertEqual("BAD_SIGNATURE", reason(link, "secret-2", now=NOW))
        self.assertEqual("CANNOT_OPEN", reason(link, "secret-1", key_label=b"lnkv3", now=NOW))
        self.assertEqual("UNKNOWN_KEY", reason(link, "", now=NOW))
        keys = {"k0": b"old", "k1": b"secret-1"}
        self.assertIsNone(reason(link, keys.get, now=NOW))
        self.assertEqual("UNKNOWN_KEY", reason(link, {"k0": b"old"}.get, now=NOW))
        self.assertEqual("UNKNOWN_KEY", reason(link, "secret-1", now=NOW, expected_kid="k0"))
        self.assertEqual("BASE_URL_MISMATCH",
                         reason(link, "secret-1", now=NOW, expected_base_url="https://other"))

    def test_malformed_fields(self):
        link = DEFAULTS["link"]
        exp, nonce, sig, payload = (field_start(link, k) for k in (1, 2, 4, 5))
        head, after_exp = link[:exp], link[nonce - 1:]
        cases = {
            "truncated signature": link[:sig] + link[sig + 1:],
            "signature padded": link[:payload - 1] + "==" + link[payload - 1:],
            "payload padded": link + "=",
            "signature trailing bits": link[:payload - 2] + "B" + link[payload - 1:],
            "plus in the nonce": link[:nonce] + "+" + link[nonce + 1:],
            "payload too short": link[:payload] + "A" * 36,
            "no route": link.replace("/r/v2.", "/r/v3."),
            "five fields": link[:sig] + link[payload:],
            "surrogate": "\ud800" + link,
            "exp leading zero": head + "0" + link[exp:],
            "exp minus zero": head + "-0" + after_exp,
            "exp plus": head + "+1" + after_exp,
            "exp too large": head + "9223372036854775808" + after_exp,
            "exp too small": head + "-9223372036854775809" + after_exp,
            "exp other digits": head + "\u0661" + after_exp,
            "empty": "",
        }
        for name, bad in cases.items():
            with self.subTest(name):
                self.assertEqual("MALFORMED", reason(bad, "secret-1", now=NOW))
        self.assertEqual("MALFORMED", reason(None, "secret-1", now=NOW))

    def test_expiry_and_leeway(self):
        link, exp = DEFAULTS["link"], DEFAULTS["expires_at"]
        for now, leeway, want in ((exp - 1, 0, None), (exp, 0, "EXPIRED"),
                                  (exp + 29, 30, None), (exp + 30, 30, "EXPIRED")):
            with self.subTest(now=now, leeway=leeway):
                self.assertEqual(want, reason(link, "secret-1", now=now, leeway=leeway))
        negative = MINTED[4]
        self.assertIsNone(reason(negative["link"], "s", now=negative["expires_at"] - 1))

    def test_settings_and_text_forms(self):
        link = DEFAULTS["link"]
        for bad in (-1, -(1 << 63), 1.5, True):
            with self.subTest(leeway=bad), self.assertRaises(ValueError) as raised:
                verify_link("not a link", "secret-1", now=NOW, leeway=bad)
            self.assertNotIsInstance(raised.exception, LinkError)
        self.assertEqual(DEFAULTS["kid"], verify_link(link.encode(), "secret-1", now=NOW)[0])
        self.assertEqual("MALFORMED", reason(b"\xff" + link.encode(), "secret-1", now=NOW))
        self.assertEqual("MALFORMED", reason(link[:-1] + "=", "", now=NOW),
                         "the form is checked before the key")

    def test_one_megabyte_of_routes_in_linear_time(self):
        # The bound is over 70 times the slowest time measured (under 7 ms a link).
        routes = "/r/v2." * ((1 << 20) // 6)
        tail = DEFAULTS["link"][len("https://links.example"):]
        links = [routes + tail, "https://h" + routes + tail[6:], "." * (1 << 20), routes + "x"]
        for link in links:
            for kw in ({}, {"expected_kid": "k1"}, {"expected_base_url": "https://h"}):
                start = time.perf_counter()
                reason(link, "secret-1", now=NOW, **kw)
                took = time.perf_counter() - start
                self.assertLess(took, 0.5, "a 1 MB link took %.3f s with %s" % (took, kw))

    @unittest.skipUnless(os.path.exists(CORPUS), "no corpus file")
    def test_corpus(self):
        with open(CORPUS, "rb") as f:
            corpus = json.loads(f.read().decode("utf-8"))
        label = corpus["label"].encode("ascii")
        for c in corpus["cases"]:
            table = corpus["key_tables"][c["keys"]]
            link = c["link"] if "link" in c else bytes.fromhex(c["link_hex"])

            def secret_for(kid, table=table):
                found = table["secrets"].get(kid, table.get("others"))
                return None if found is None else bytes.fromhex(found)

            for setting in ("none", "kid", "base"):
                kw = {"expected_kid": c["expected_kid"]} if setting == "kid" else (
                    {"expected_base_url": c["expected_base_url"]} if setting == "base" else {})
                try:
                    got = verify_link(link, secret_for, label, now=int(c["now"]),
                                      leeway=int(c["leeway"]), **kw)
                    verdict = "VALID"
                except LinkError as e:
                    got, verdict = None, e.reason
                self.assertEqual(c["verdicts"][setting], verdict, "%s (setting %s)" % (c["name"], setting))
                if got is not None:
                    o = c["opened"]
                    self.assertEqual((o["kid"], int(o["expires_at"]), o["claims_json"]), got, c["name"])

    def test_mutations_never_pass_changed(self):
        rng = random.Random(5)
        inserts = [".", "=", "/", "+", "-", "A", "é", "/r/v2."]
        secret = lambda kid: b"secret-2"  # noqa: E731  any kid, so only signatures decide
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
            try:
                kid, exp, claims = verify_link(link, secret, now=NOW)
            except LinkError:
                continue
            cut = link.rindex("/r/v2." + kid + ".")
            self.assertTrue(original.endswith(link[cut:]), link)
            self.assertEqual(MINTED[2]["claims_json"], claims)

    def test_command_line(self):
        tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "signedlink_verifier.py")
        env = dict(os.environ, SIGNEDLINK_SECRET="secret-1")
        link = DEFAULTS["link"]
        ok = subprocess.run([sys.executable, tool, link, "--now", str(NOW)], env=env,
                            capture_output=True, text=True)
        self.assertEqual(0, ok.returncode, ok.stderr)
        self.assertEqual("tt0133093", json.loads(ok.stdout)["claims"]["id"])
        with tempfile.NamedTemporaryFile("wb") as f:
            f.write(b"secret-2\n")
            f.flush()
            env.pop("SIGNEDLINK_SECRET")
            bad = subprocess.run([sys.executable, tool, link, "--now", str(NOW),
                                  "--secret-file", f.name], env=env, capture_output=True,
                                 text=True)
        self.assertEqual(1, bad.returncode)
        self.assertIn("BAD_SIGNATURE", bad.stderr)
        none = subprocess.run([sys.executable, tool, link], env=env, capture_output=True)
        self.assertEqual(2, none.returncode)
        # The secret file loses one "\n" or "\r\n", nothing else, as with signedlink --secret-file.
        for content, want in ((b"secret-1\n", 0), (b"secret-1\r\n", 0), (b"secret-1", 0),
                              (b"secret-1\r", 1), (b"secret-1\n\n", 1), (b"secret-1 \n", 1)):
            with self.subTest(secret_file=content), tempfile.NamedTemporaryFile("wb") as f:
                f.write(content)
                f.flush()
                run = subprocess.run([sys.executable, tool, link, "--now", str(NOW),
                                      "--secret-file", f.name], env=env, capture_output=True)
                self.assertEqual(want, run.returncode, run.stderr)
        env["SIGNEDLINK_SECRET"] = "secret-1"
        for args, want in ((["--leeway", "-1"], 2), (["--base", "https://links.example/"], 0),
                           (["--base", "https://other"], 1), (["--kid", "k1"], 0), (["--kid", "k2"], 1)):
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, tool, link, "--now", str(NOW)] + args, env=env,
                                     capture_output=True)
                self.assertEqual(want, run.returncode, run.stderr)
        raw = subprocess.run([sys.executable, tool, os.fsdecode(b"\xff" + link.encode())], env=env,
                             capture_output=True, text=True)
        self.assertEqual(1, raw.returncode)
        self.assertIn("MALFORMED", raw.stderr)

    @unittest.skipUnless(os.path.exists(VECTORS), "no links file")
    def test_links_file(self):
        import base64
        import hashlib
        import hmac
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        with open(VECTORS, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
        label = doc["label"].encode("ascii")
        for c in doc["cases"]:
            with self.subTest(c["name"]):
                key = c["secret"].encode("utf-8")
                mac = hmac.new(key, c["signing_input"].encode("utf-8"), hashlib.sha256).digest()
                self.assertEqual(c["link_signature"],
                                 base64.urlsafe_b64encode(mac[:16]).rstrip(b"=").decode("ascii"))
                enc_key = hashlib.sha256(key + label + c["kid"].encode("utf-8")).digest()
                self.assertEqual(c["enc_key_hex"], enc_key.hex())
                blob = bytes.fromhex(c["sealed_blob_hex"])
                self.assertEqual(c["claims_json"].encode("utf-8"),
                                 AESGCM(enc_key).decrypt(blob[:12], blob[12:], None))
                now = c["now"]
                if c["expires_at"] > now:
                    self.assertEqual((c["kid"], c["expires_at"], c["claims_json"]),
                                     verify_link(c["link"], c["secret"], label, now=now))
                else:
                    self.assertEqual("EXPIRED", reason(c["link"], c["secret"], key_label=label,
                                                       now=now))
        for c in doc.get("invalid", []):
            with self.subTest(c["name"]):
                secret = c["secret"].encode("utf-8")
                keys = lambda kid, c=c, s=secret: s if kid == c["kid"] else None  # noqa: E731
                self.assertEqual(c["reason"], reason(
                    c["link"], keys, key_label=label, now=c.get("now", -(1 << 63)),
                    leeway=c.get("leeway", 0), expected_base_url=c.get("base_url")))


DOC = os.path.join(ROOT, "docs", "verifying-links.md")


@unittest.skipUnless(os.path.exists(VECTORS) and os.path.exists(DOC), "no links file or no doc")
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
        with open(VECTORS, "rb") as f:
            vectors = json.loads(f.read().decode("utf-8"))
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
