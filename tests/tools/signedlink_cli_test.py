#!/usr/bin/env python3
"""The signedlink command line: mint and open round trips, the secret file's trailing line break,
the expected key identifier and base URL, the leeway, and texts that are not UTF-8, which it
neither mints from nor opens.

  signedlink_cli_test.py [--emulator EMULATOR] PATH_TO_SIGNEDLINK

A cross-built tool runs under EMULATOR (qemu-user), as ctest runs the other test binaries."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None
EMULATOR = []
NOW = "1767225600"


def run(args, secret=b"secret-1", env_secret=None):
    env = {k: v for k, v in os.environ.items() if k != "SIGNEDLINK_SECRET"}
    with tempfile.NamedTemporaryFile("wb") as f:
        f.write(secret)
        f.flush()
        extra = ["--secret-file", f.name]
        if env_secret is not None:
            env["SIGNEDLINK_SECRET"] = env_secret
            extra = []
        cmd = EMULATOR + [os.fsencode(TOOL), os.fsencode(args[0])] + extra + [
            a if isinstance(a, bytes) else os.fsencode(a) for a in args[1:]]
        return subprocess.run(cmd, env=env, capture_output=True)


def mint(kid=b"k1", base=b"https://links.example/", options=b'{"id":"tt1","ttlSec":600}', **kw):
    r = run(["mint", kid, base, options], **kw)
    return r.returncode, r.stdout.strip(), r.stderr


class CliTest(unittest.TestCase):
    def test_round_trip_and_expectations(self):
        code, link, err = mint()
        self.assertEqual(0, code, err)
        cases = [([], 0), (["--kid", "k1"], 0), (["--kid", "k2"], 1),
                 (["--base", "https://links.example//"], 0), (["--base", "https://other"], 1),
                 (["--now", "99999999999"], 3), (["--now", "99999999999", "--leeway", "9223372036854775807"], 0),
                 (["--leeway", "-1"], 2), (["--leeway", "+1"], 1), (["--now", " 5"], 1)]
        for args, want in cases:
            with self.subTest(args=args):
                r = run(["open"] + args + [link])
                self.assertEqual(want, r.returncode, r.stderr)
        r = run(["open", "--base", "https://other", link])
        self.assertIn(b"BASE_URL_MISMATCH", r.stderr)

    def test_secret_file_loses_one_line_break_only(self):
        _, link, _ = mint()
        for content, want in ((b"secret-1", 0), (b"secret-1\n", 0), (b"secret-1\r\n", 0),
                              (b"secret-1\r", 1), (b"secret-1\n\n", 1), (b"secret-1\r\r\n", 1)):
            with self.subTest(content=content):
                self.assertEqual(want, run(["open", link], secret=content).returncode)
        self.assertEqual(0, run(["open", link], env_secret="secret-1").returncode)

    def test_mints_only_from_utf8_texts(self):
        for what, kw in (("key identifier", {"kid": b"k\xff"}), ("key identifier", {"kid": b"\xed\xa0\x80"}),
                         ("base URL", {"base": b"https://h/\xc0\xaf"}),
                         ("options document", {"options": b'{"id":"\xff"}'}),
                         ("secret", {"secret": b"s\xfe"})):
            with self.subTest(what=what, kw=kw):
                code, out, err = mint(**kw)
                self.assertEqual(1, code)
                self.assertEqual(b"", out)
                self.assertIn(what.encode(), err)

    def test_refuses_links_that_are_not_utf8(self):
        _, link, _ = mint(base=b"https://h")
        r = run(["open", b"https://h\xff" + link[len(b"https://h"):]])
        self.assertEqual(1, r.returncode)
        self.assertIn(b"MALFORMED", r.stderr)


    def test_corpus_cases_under_one_secret(self):
        # The cases whose key lookup gives one secret for every key identifier, which is what the
        # command line takes; the verdict is the exit status and the reason it names.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "vectors", "corpus.json"), "rb") as f:
            corpus = json.loads(f.read().decode("utf-8"))
        checked = 0
        for c in corpus["cases"]:
            table = corpus["key_tables"][c["keys"]]
            one = table.get("others")
            if one is None or any(v != one for v in table["secrets"].values()):
                continue
            link = c["link"].encode("utf-8") if "link" in c else bytes.fromhex(c["link_hex"])
            if b"\x00" in link or link.startswith(b"-"):
                continue  # a command line cannot carry NUL, and "-" starts an option
            for setting, extra in (("none", []), ("kid", ["--kid", c["expected_kid"]]),
                                   ("base", ["--base", c["expected_base_url"]])):
                r = run(["open", "--now", c["now"], "--leeway", c["leeway"]] + extra + [link],
                        secret=bytes.fromhex(one) + b"\n")
                want = c["verdicts"][setting]
                got = {0: "VALID", 3: "EXPIRED"}.get(r.returncode)
                if got is None:
                    got = r.stderr.split(b"refused: ")[-1].split(b" ")[0].decode() if r.returncode == 1 else "exit %d" % r.returncode
                self.assertEqual(want, got, "%s (setting %s): %s" % (c["name"], setting, r.stderr))
                checked += 1
        self.assertGreater(checked, 100)


if __name__ == "__main__":
    if sys.argv[1] == "--emulator":
        sys.argv.pop(1)
        EMULATOR = [os.fsencode(sys.argv.pop(1))]
    TOOL = sys.argv.pop(1)
    unittest.main()
