"""Tests of the signedlink-verify command (python3 -m signedlink_verifier): exit codes, the
secret file, "--", the link on standard input, --help."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from support import PACKAGE_ROOT, mint

from test_verify import DEFAULTS, LINK, NOW

ENV = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, SIGNEDLINK_SECRET="secret-1")


def run(args, env=ENV, stdin=None):
    return subprocess.run([sys.executable, "-m", "signedlink_verifier"] + args, env=env,
                          input=stdin, capture_output=True)


class CommandLineTest(unittest.TestCase):
    def test_exit_codes(self):
        now = ["--now", str(NOW)]
        cases = [
            ([LINK] + now, 0), ([LINK, "--now", str(DEFAULTS["expires_at"])], 3),
            ([LINK + "x"] + now, 1), ([LINK, "--kid", "k2"] + now, 1),
            ([LINK, "--base", "https://links.example/"] + now, 0),
            ([LINK, "--base", "https://other"] + now, 1), ([LINK, "--kid", "k1"] + now, 0),
            ([LINK, "--leeway", "-1"] + now, 2), ([LINK, "--label", "lnkv"] + now, 2),
            ([LINK, "--max-link-len", "0"] + now, 2), ([LINK, "--max-link-len", "100"] + now, 1),
            ([LINK, "--unknown"] + now, 2), ([LINK, "--secret-file", "/nonexistent/key"], 2),
            ([os.fsdecode(b"\xff" + LINK.encode())], 1),
        ]
        for args, want in cases:
            with self.subTest(args=args[1:]):
                r = run(args)
                self.assertEqual(want, r.returncode, r.stderr)
                self.assertNotIn(b"Traceback", r.stderr)
        ok = json.loads(run([LINK] + now).stdout)
        self.assertEqual(("k1", "https://links.example", "tt0133093"),
                         (ok["kid"], ok["base_url"], ok["claims"]["id"]))
        self.assertEqual(2, run([LINK], env=dict(ENV, SIGNEDLINK_SECRET="")).returncode)

    def test_secret_file_loses_one_line_break(self):
        env = {k: v for k, v in ENV.items() if k != "SIGNEDLINK_SECRET"}
        for content, want in ((b"secret-1\n", 0), (b"secret-1\r\n", 0), (b"secret-1", 0),
                              (b"secret-1\r", 1), (b"secret-1\n\n", 1), (b"secret-1 \n", 1)):
            with self.subTest(secret_file=content), tempfile.NamedTemporaryFile("wb") as f:
                f.write(content)
                f.flush()
                r = run([LINK, "--now", str(NOW), "--secret-file", f.name], env=env)
                self.assertEqual(want, r.returncode, r.stderr)

    def test_dash_dash_stdin_and_help(self):
        dashed = mint("secret-1", "k1", "--h", '{"id":"x"}', NOW + 60)
        self.assertEqual(0, run(["--now", str(NOW), "--", dashed]).returncode)
        self.assertEqual(2, run(["--now", str(NOW), dashed]).returncode)
        for stdin in (LINK.encode(), LINK.encode() + b"\n", LINK.encode() + b"\r\n"):
            for args in ([], ["-"]):
                with self.subTest(stdin=stdin[-2:], args=args):
                    self.assertEqual(0, run(["--now", str(NOW)] + args, stdin=stdin).returncode)
        self.assertEqual(1, run(["--now", str(NOW)], stdin=LINK.encode() + b"\n\n").returncode)
        self.assertEqual(1, run(["--now", str(NOW), "--max-link-len", "300"],
                                stdin=b"x" * 100000).returncode)
        helped = run(["--help"])
        self.assertEqual(0, helped.returncode)
        self.assertIn(b"Exit codes", helped.stdout)


if __name__ == "__main__":
    unittest.main()
