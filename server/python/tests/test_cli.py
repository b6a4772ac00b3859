"""Tests of the signedlink-verify command: exit codes, the secret file, "--", the link on
standard input, --help. Most cases call its main in this process; a few run
python3 -m signedlink_verifier as the command it installs as."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from support import PACKAGE_ROOT, mint

from signedlink_verifier.cli import main
from test_verify import DEFAULTS, LINK, NOW

ENV = {"SIGNEDLINK_SECRET": "secret-1"}


def run(args, env=ENV, stdin=b""):
    """(exit code, stdout, stderr) of main(args) with env in the environment."""
    out, err = io.StringIO(), io.StringIO()
    fake_stdin = io.TextIOWrapper(io.BytesIO(stdin))
    with mock.patch.dict(os.environ, env), mock.patch.object(sys, "stdin", fake_stdin), \
            contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        if "SIGNEDLINK_SECRET" not in env:
            os.environ.pop("SIGNEDLINK_SECRET", None)
        try:
            code = main(args)
        except SystemExit as e:  # argparse: usage errors and --help
            code = e.code
    return code, out.getvalue(), err.getvalue()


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
            ([LINK, "--now", "1.5"], 2),
        ]
        for args, want in cases:
            with self.subTest(args=args[1:]):
                code, _, err = run(args)
                self.assertEqual(want, code, err)
        code, out, _ = run([LINK] + now)
        ok = json.loads(out)
        self.assertEqual(("k1", "https://links.example", "tt0133093"),
                         (ok["kid"], ok["base_url"], ok["claims"]["id"]))
        self.assertEqual(2, run([LINK], env={"SIGNEDLINK_SECRET": ""})[0])
        self.assertEqual(2, run([LINK], env={})[0])

    def test_secret_file_loses_one_line_break(self):
        for content, want in ((b"secret-1\n", 0), (b"secret-1\r\n", 0), (b"secret-1", 0),
                              (b"secret-1\r", 1), (b"secret-1\n\n", 1), (b"secret-1 \n", 1)):
            with self.subTest(secret_file=content), tempfile.NamedTemporaryFile("wb") as f:
                f.write(content)
                f.flush()
                code, _, err = run([LINK, "--now", str(NOW), "--secret-file", f.name], env={})
                self.assertEqual(want, code, err)

    def test_dash_dash_stdin_and_help(self):
        dashed = mint("secret-1", "k1", "--h", '{"id":"x"}', NOW + 60)
        self.assertEqual(0, run(["--now", str(NOW), "--", dashed])[0])
        self.assertEqual(2, run(["--now", str(NOW), dashed])[0])
        for stdin in (LINK.encode(), LINK.encode() + b"\n", LINK.encode() + b"\r\n"):
            for args in ([], ["-"]):
                with self.subTest(stdin=stdin[-2:], args=args):
                    self.assertEqual(0, run(["--now", str(NOW)] + args, stdin=stdin)[0])
        self.assertEqual(1, run(["--now", str(NOW)], stdin=LINK.encode() + b"\n\n")[0])
        self.assertEqual(1, run(["--now", str(NOW), "--max-link-len", "300"],
                                stdin=b"x" * 100000)[0])
        code, out, _ = run(["--help"])
        self.assertEqual(0, code)
        self.assertIn("Exit codes", out)

    def test_as_a_command(self):
        env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, SIGNEDLINK_SECRET="secret-1")
        command = [sys.executable, "-m", "signedlink_verifier"]
        ok = subprocess.run(command + ["--now", str(NOW), LINK], env=env, capture_output=True)
        self.assertEqual((0, b""), (ok.returncode, ok.stderr))
        self.assertEqual("tt0133093", json.loads(ok.stdout)["claims"]["id"])
        # the command line's bytes as the system gave them: not UTF-8, so MALFORMED
        raw = subprocess.run(command + [os.fsdecode(b"\xff" + LINK.encode())], env=env,
                             capture_output=True)
        self.assertEqual((1, b"refused: MALFORMED\n"), (raw.returncode, raw.stderr))


if __name__ == "__main__":
    unittest.main()
