#!/usr/bin/env python3
"""The signedlink command line, run as a user runs it: a table of command lines (help, "--",
standard input, settings, exit statuses), mint and open round trips, the secret file's trailing
line break, texts that are not UTF-8, and the shared corpus's cases under one secret.

  signedlink_cli_test.py [--emulator EMULATOR] PATH_TO_SIGNEDLINK

A cross-built tool runs under EMULATOR (qemu-user), as ctest runs the other test binaries. The
exit statuses are those of docs/command-line.md: 0 valid, minted or done; 1 refused; 2 usage or
settings error; 3 expired; 4 the key lookup failed."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = None
EMULATOR = []
NOW = "1767225600"
SECRET = b"secret-1"


def as_arg(a):
    return a if isinstance(a, bytes) else os.fsencode(a)


def run_raw(args, stdin=b"", env_secret=None):
    """run_raw runs the tool with exactly args, SIGNEDLINK_SECRET set only when env_secret is."""
    env = {k: v for k, v in os.environ.items() if k != "SIGNEDLINK_SECRET"}
    if env_secret is not None:
        env["SIGNEDLINK_SECRET"] = env_secret
    return subprocess.run(EMULATOR + [os.fsencode(TOOL)] + [as_arg(a) for a in args], env=env,
                          input=stdin, capture_output=True, timeout=120)


class SecretFile:
    """SecretFile holds a scratch secret file for the tests' lifetime."""

    def __init__(self, content):
        self.f = tempfile.NamedTemporaryFile("wb", delete=False)
        self.f.write(content)
        self.f.close()
        self.path = self.f.name

    def __del__(self):
        os.unlink(self.path)


KEY = None


def run(args, secret=SECRET, stdin=b"", env_secret=None):
    """run runs COMMAND --secret-file FILE ARGS..., FILE holding secret (none when env_secret is set)."""
    if env_secret is not None:
        return run_raw(args, stdin, env_secret)
    f = KEY if secret == SECRET else SecretFile(secret)
    return run_raw([args[0], "--secret-file", f.path] + list(args[1:]), stdin)


def mint(kid=b"k1", base=b"https://links.example/", options=b'{"id":"tt1","ttlSec":600}', **kw):
    r = run(["mint", "--", kid, base, options], **kw)
    return r.returncode, r.stdout.strip(), r.stderr


def reason_of(r):
    """reason_of names the verdict of an open: VALID, EXPIRED, the refusal's reason, or the exit status."""
    if r.returncode == 0:
        return "VALID"
    if r.returncode == 3:
        return "EXPIRED"
    if r.returncode in (1, 4) and b"refused: " in r.stderr:
        return r.stderr.split(b"refused: ")[-1].split(b" ")[0].decode()
    return "exit %d" % r.returncode


class CommandLineTable(unittest.TestCase):
    def test_help_goes_to_stdout_with_status_0(self):
        for args in (["--help"], ["-h"], ["help"], ["help", "open"], ["mint", "--help"], ["open", "--help"],
                     ["info", "--help"], ["open", "-h"], ["mint", "k1", "--help"], ["open", "--kid", "k", "--help"]):
            with self.subTest(args=args):
                r = run_raw(args)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertTrue(r.stdout.startswith(b"usage: signedlink"), r.stdout)
                self.assertEqual(b"", r.stderr)
        self.assertIn(b"--max-link-len", run_raw(["open", "--help"]).stdout)
        self.assertIn(b"signedlink mint", run_raw(["help", "mint"]).stdout)

    def test_usage_and_settings_errors_exit_2(self):
        _, link, _ = mint()
        missing = os.path.join(tempfile.gettempdir(), "signedlink-no-such-secret-file")
        cases = [
            ([], "COMMAND"),
            (["frobnicate"], "unknown command"),
            (["help", "frobnicate"], "no command"),
            (["mint", "--wat", "k", "b", "{}"], "unknown option --wat"),
            (["open", "--wat", link], "unknown option --wat"),
            (["info", "--wat"], "unknown option --wat"),
            (["info", "--hide-cpu", "nonsense"], "--hide-cpu"),
            (["info", "extra"], "no operand"),
            (["open", "--hide-cpu", "all", link], "unknown option --hide-cpu"),
            (["mint", "--secret", "s", "k", "b", "{}"], "visible to other users"),
            (["open", "--kid"], "needs a value"),
            (["open", "--kid", "a", "--kid=b", link], "given twice"),
            (["mint", "k", "b"], "three operands"),
            (["mint", "k", "b", "{}", "extra"], "three operands"),
            (["open", link, link], "one link"),
            (["open", "--leeway", "-1", link], "never negative"),
            (["open", "--leeway", "+1", link], "whole seconds"),
            (["open", "--now", " 5", link], "whole seconds"),
            (["open", "--now", "99999999999999999999", link], "whole seconds"),
            (["open", "--max-link-len", "0", link], "at least 1"),
            (["open", "--max-link-len", "-5", link], "at least 1"),
            (["open", "--max-link-len", "1e3", link], "whole number of bytes"),
            (["open", "--expired-claims=yes", link], "takes no value"),
            (["open", "--key-dir", "/", "--secret-file", "f", link], "two sources"),
            (["open", "--key-dir", missing, link], "cannot open the key directory"),
            (["mint", "--key-dir", missing, "k", "b", '{"id":"x"}'], "cannot open the key directory"),
            (["mint", "--key-dir", tempfile.gettempdir(), "no-such-kid-here", "b", '{"id":"x"}'], "no key file"),
            (["open", "--key-label", "lnkv", link], "key label"),
            (["open", "--key-label", "lnkv22", link], "key label"),
            (["open", "--key-label", "lnk v", link], "key label"),
            (["open", "--key-label", "lnk\xe9", link], "key label"),
            (["open", "--kid", b"k\xff", link], "UTF-8"),
            (["open", "--base", b"https://h\xed\xa0\x80", link], "UTF-8"),
            (["open", "--secret-file", missing, link], "cannot read the secret file"),
            (["mint", "--secret-file", missing, "k", "b", '{"id":"x"}'], "cannot read the secret file"),
            (["open", "--secret-file", tempfile.gettempdir(), link], "cannot read the secret file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run_raw(args)
                self.assertEqual(2, r.returncode, r.stderr)
                self.assertIn(message.encode(), r.stderr)
                self.assertEqual(b"", r.stdout)
        for command in (["mint", "k", "b", '{"id":"x"}'], ["open", link]):
            with self.subTest(no_secret=command):
                r = run_raw(command)
                self.assertEqual(2, r.returncode)
                self.assertIn(b"no secret", r.stderr)

    def test_double_dash_ends_the_options(self):
        # A base URL that starts with "-" or "--" mints and opens after "--", and only there.
        for base in (b"--h", b"-", b"--help", b"-r"):
            with self.subTest(base=base):
                code, link, err = mint(base=base)
                self.assertEqual(0, code, err)
                self.assertEqual(0, run(["open", "--kid", "k1", "--", link]).returncode)
                self.assertEqual(0, run(["open", "--", link], stdin=b"ignored").returncode)
                self.assertEqual(2, run(["open", link]).returncode)
                self.assertEqual(0, run(["open", "--base", base, "-"], stdin=link + b"\n").returncode)
        # After "--", "--help" and "-" are operands, not the help or standard input.
        r = run(["open", "--", "--help"])
        self.assertEqual((1, "MALFORMED"), (r.returncode, reason_of(r)))
        code, out, _ = mint(kid=b"--help", base=b"-", options=b'{"id":"--"}')
        self.assertEqual(0, code)
        self.assertTrue(out.startswith(b"-/r/v2.--help."), out)
        # Options may follow operands until "--"; "=" gives a value that starts with "-".
        _, link, _ = mint()
        self.assertEqual(0, run(["open", link, "--kid", "k1"]).returncode)
        self.assertEqual(1, run(["open", "--kid=-k1", link]).returncode)

    def test_link_from_standard_input(self):
        _, link, _ = mint()
        cases = [(["open"], link + b"\n", 0), (["open", "-"], link, 0), (["open", "-"], link + b"\r\n", 0),
                 (["open"], link + b"\n\n", 1), (["open"], link + b"\r", 1), (["open"], link + b" ", 1), (["open"], link + b"\x00", 1),
                 (["open"], b"", 1), (["open"], b"\n", 1),
                 (["open", "--kid", "k1", "--now", "99999999999"], link, 3)]
        for args, stdin, want in cases:
            with self.subTest(args=args, stdin=stdin[-3:]):
                r = run(args, stdin=stdin)
                self.assertEqual(want, r.returncode, r.stderr)
        # A link with a NUL byte cannot be an argument; from standard input it is read and refused.
        r = run(["open"], stdin=link[:30] + b"\x00" + link[31:])
        self.assertEqual((1, "MALFORMED"), (r.returncode, reason_of(r)))
        # The options document may come on standard input too.
        r = run(["mint", "k1", "https://h", "-"], stdin=b'{"id":"from-stdin"}')
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn(b'"id": "from-stdin"', run(["open", "-"], stdin=r.stdout).stdout)

    def test_max_link_len(self):
        _, link, _ = mint()
        n = len(link)
        for limit, want in ((n, "VALID"), (n + 1, "VALID"), (n - 1, "MALFORMED"), (1, "MALFORMED")):
            with self.subTest(limit=limit):
                self.assertEqual(want, reason_of(run(["open", "--max-link-len", str(limit), link])))
                self.assertEqual(want, reason_of(run(["open", "--max-link-len", str(limit)], stdin=link + b"\r\n")))
        # The default limit is 8192 bytes; a longer link from standard input is refused without
        # being read to its end.
        for length, want in ((8192, "VALID"), (8193, "MALFORMED")):
            _, long_link, _ = mint(base=b"https://h/" + b"a" * (length - n + len("https://links.example") - 10))
            self.assertEqual(length, len(long_link))
            self.assertEqual(want, reason_of(run(["open", long_link])))
            self.assertEqual(want, reason_of(run(["open"], stdin=long_link + b"\n")))
            self.assertEqual("VALID", reason_of(run(["open", "--max-link-len", "100000", long_link])))
        r = run(["open", "--max-link-len", "100"], stdin=b"x" * (16 << 20))
        self.assertEqual("MALFORMED", reason_of(r))

    def test_key_label(self):
        # The label keys the payload: a link of another label is authentic but does not open.
        _, link, _ = mint()
        self.assertEqual(0, run(["open", "--key-label", "lnkv2", link]).returncode)
        self.assertEqual(0, run(["open", "--key-label=lnkv2", link]).returncode)
        self.assertEqual("CANNOT_OPEN", reason_of(run(["open", "--key-label", "a-._~", link])))

    def test_key_directory(self):
        # One secret per key identifier, the file named by the key identifier with %XX for
        # bytes outside letters, digits and -_~ (and a leading "."). A missing file is no
        # secret; a file that cannot be read (here a folder in its place) fails the lookup.
        with tempfile.TemporaryDirectory() as d:
            files = {"k1": b"secret-1\n", "k%2Fr%2Fv2.x": b"secret-2", "%2Edot": b"secret-3", "empty": b"",
                     "%D0%BA": b"secret-4"}
            for name, content in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(content)
            os.mkdir(os.path.join(d, "broken"))
            cases = [("k1", "secret-1", 0, "VALID"), ("k/r/v2.x", "secret-2", 0, "VALID"),
                     (".dot", "secret-3", 0, "VALID"), ("\u043a", "secret-4", 0, "VALID"),
                     ("k1", "other", 1, "BAD_SIGNATURE"), ("k2", "secret-1", 1, "UNKNOWN_KEY"),
                     ("empty", "x", 1, "UNKNOWN_KEY"), ("broken", "x", 4, "KEY_LOOKUP_FAILED"),
                     ("../k1", "secret-1", 1, "UNKNOWN_KEY")]
            for kid, secret, want, reason in cases:
                with self.subTest(kid=kid):
                    _, link, _ = mint(kid=kid.encode(), secret=secret.encode())
                    r = run_raw(["open", "--key-dir", d, "--", link])
                    self.assertEqual((want, reason), (r.returncode, reason_of(r)), r.stderr)
            # mint takes the key identifier's secret from the folder too.
            r = run_raw(["mint", "--key-dir", d, "k1", "https://h", '{"id":"x"}'])
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertEqual(0, run(["open", "-"], stdin=r.stdout).returncode)
            self.assertEqual(2, run_raw(["mint", "--key-dir", d, "broken", "https://h", '{"id":"x"}']).returncode)

    def test_expired_claims_for_diagnostics(self):
        _, expired, _ = mint(options=b'{"id":"tt1","ttlSec":-1}')
        r = run(["open", "--expired-claims", expired])
        self.assertEqual(3, r.returncode)
        self.assertIn(b'"id": "tt1"', r.stdout)

    def test_exit_statuses(self):
        _, link, _ = mint()
        _, expired, _ = mint(options=b'{"id":"tt1","ttlSec":-1}')
        cases = [
            (["open", link], SECRET, 0, ""),
            (["open", expired], SECRET, 3, ""),
            (["open", "--leeway", "60", expired], SECRET, 0, ""),
            (["open", link], b"other", 1, "BAD_SIGNATURE"),
            (["open", link], b"", 1, "UNKNOWN_KEY"),
            (["open", "--kid", "k2", link], SECRET, 1, "UNKNOWN_KEY"),
            (["open", "--base", "https://other", link], SECRET, 1, "BASE_URL_MISMATCH"),
            (["open", link[:-1] + (b"A" if link[-1:] != b"A" else b"B")], SECRET, 1, ""),
            (["open", "garbage"], SECRET, 1, "MALFORMED"),
            (["mint", "k1", "https://h", '{"id":"x"}'], SECRET, 0, ""),
            (["mint", "k1", "https://h", '{"id":"x"}'], b"", 1, "secret is required"),
            (["mint", "k1", "https://h", '{"id":" "}'], SECRET, 1, "mint refused: id is required"),
            (["mint", "k1", "https://h", "not json"], SECRET, 1, "not valid JSON"),
            (["mint", "k1", "https://h", '{"id":"x"} x'], SECRET, 1, "not valid JSON"),
            (["mint", "k1", "https://h", '{"op":"x"}'], SECRET, 1, 'no string under the required key "id"'),
            (["mint", "k1", "https://h", '{"id":7}'], SECRET, 1, 'no string under the required key "id"'),
            (["mint", "k1", "https://h", '{"id":""}'], SECRET, 1, 'an empty string under the required key "id"'),
            (["info"], SECRET, 0, ""),
        ]
        for args, secret, want, message in cases:
            with self.subTest(args=args[:-1], secret=secret):
                r = run(args, secret=secret) if args[0] != "info" else run_raw(args)
                self.assertEqual(want, r.returncode, r.stderr)
                self.assertIn(message.encode(), r.stderr)
        # An expired link shows its fields, never its claims; a refusal prints nothing on stdout.
        r = run(["open", expired])
        self.assertIn(b"verdict: EXPIRED", r.stdout)
        self.assertIn(b"key id: k1", r.stdout)
        self.assertNotIn(b"claims", r.stdout)
        self.assertEqual(b"", run(["open", "garbage"]).stdout)


class CliTest(unittest.TestCase):
    def test_round_trip_and_expectations(self):
        code, link, err = mint()
        self.assertEqual(0, code, err)
        cases = [([], 0), (["--kid", "k1"], 0), (["--kid", "k2"], 1),
                 (["--base", "https://links.example//"], 0), (["--base", "https://other"], 1),
                 (["--now", "99999999999"], 3), (["--now", "99999999999", "--leeway", "9223372036854775807"], 0)]
        for args, want in cases:
            with self.subTest(args=args):
                r = run(["open"] + args + [link])
                self.assertEqual(want, r.returncode, r.stderr)
        r = run(["open", "--now", NOW, link])
        self.assertIn(b"verdict: VALID", r.stdout)
        self.assertIn(b'"id": "tt1"', r.stdout)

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
        # command line takes; the verdict is the exit status and the reason it names. Every link
        # goes after "--" (some start with "-"); a link with a NUL byte, which an argument cannot
        # carry, goes on standard input.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "vectors", "corpus.json"), "rb") as f:
            corpus = json.loads(f.read().decode("utf-8"))
        checked = 0
        secrets = {}
        for c in corpus["cases"]:
            table = corpus["key_tables"][c["keys"]]
            one = table.get("others")
            if one is None or any(v != one for v in table["secrets"].values()):
                continue
            if one not in secrets:
                secrets[one] = SecretFile(bytes.fromhex(one) + b"\n")
            link = c["link"].encode("utf-8") if "link" in c else bytes.fromhex(c["link_hex"])
            on_stdin = b"\x00" in link
            for setting, extra in (("none", []), ("kid", ["--kid", c["expected_kid"]]),
                                   ("base", ["--base", c["expected_base_url"]])):
                args = ["open", "--secret-file", secrets[one].path, "--now", c["now"], "--leeway", c["leeway"],
                        "--max-link-len", str(max(8192, len(link)))] + extra
                r = run_raw(args + ["-"], stdin=link) if on_stdin else run_raw(args + ["--", link])
                want = c["verdicts"][setting]
                self.assertEqual(want, reason_of(r), "%s (setting %s): %s" % (c["name"], setting, r.stderr))
                checked += 1
        self.assertGreater(checked, 100)


class SharedCorpusSettingsAndLookups(unittest.TestCase):
    """The corpus's settings entries as command-line options, and its lookup cases through a key
    directory. A command line cannot carry a NUL byte (a key label with one is skipped), and a
    key file can only answer bytes, nothing, or a failure: answers of other kinds are skipped by
    kind, and the order of the lookups is not visible from outside (only the verdict is checked)."""

    @classmethod
    def setUpClass(cls):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "vectors", "corpus.json"), "rb") as f:
            cls.corpus = json.loads(f.read().decode("utf-8"))
        _, cls.link, _ = mint()

    def options_of(self, entry):
        args = []
        for key, option in (("key_label", "--key-label"), ("leeway", "--leeway"), ("max_link_len", "--max-link-len"),
                            ("expected_kid", "--kid"), ("expected_base_url", "--base")):
            if key in entry:
                args += [option, entry[key].encode("utf-8")]
            if key + "_hex" in entry:
                value = bytes.fromhex(entry[key + "_hex"])
                if b"\x00" in value:
                    return None
                args += [option, value]
        return args

    def test_settings(self):
        checked = 0
        for kind, refused in (("settings_errors", True), ("settings_ok", False)):
            for entry in self.corpus[kind]:
                args = self.options_of(entry)
                if args is None:
                    continue
                with self.subTest(name=entry["name"]):
                    r = run(["open"] + args + ["--", self.link]) if not entry.get("missing_lookup") else \
                        run_raw(["open"] + args + ["--", self.link])
                    self.assertEqual(refused, r.returncode == 2, r.stderr)
                    checked += 1
        self.assertGreater(checked, 20)

    def test_lookup_cases_through_a_key_directory(self):
        checked = 0
        for case in self.corpus["lookup_cases"]:
            answers = case["lookup"].values()
            if any(a["kind"] not in ("secret", "text", "none", "empty", "fails") for a in answers):
                continue
            with tempfile.TemporaryDirectory() as d, self.subTest(name=case["name"]):
                for kid, a in case["lookup"].items():
                    name = "".join(c if (c.isascii() and (c.isalnum() or c in "-_~")) or (c == "." and i > 0)
                                   else "".join("%%%02X" % b for b in c.encode()) for i, c in enumerate(kid))
                    path = os.path.join(d, name)
                    if a["kind"] == "fails":
                        os.mkdir(path)
                    elif a["kind"] != "none":
                        with open(path, "wb") as f:
                            f.write({"secret": lambda: bytes.fromhex(a.get("hex", "")),
                                     "text": lambda: a.get("text", "").encode("utf-8"),
                                     "empty": lambda: b""}[a["kind"]]())
                args = ["open", "--key-dir", d, "--now", case["now"]]
                args += self.options_of(case)
                r = run_raw(args + ["--", case["link"].encode("utf-8")])
                self.assertEqual(case["reason"], reason_of(r), r.stderr)
                self.assertEqual({"VALID": 0, "EXPIRED": 3, "KEY_LOOKUP_FAILED": 4}.get(case["reason"], 1), r.returncode)
                checked += 1
        self.assertGreater(checked, 10)


if __name__ == "__main__":
    if sys.argv[1] == "--emulator":
        sys.argv.pop(1)
        EMULATOR = [os.fsencode(sys.argv.pop(1))]
    TOOL = sys.argv.pop(1)
    KEY = SecretFile(SECRET)
    unittest.main()
