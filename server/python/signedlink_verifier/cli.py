"""The signedlink-verify command: checks one link and prints what it opens.

signedlink-verify [--secret-file PATH] [--label lnkv2] [--leeway SECONDS] [--now SECONDS]
[--kid KID] [--base URL] [--max-link-len BYTES] [--] [LINK | -]

The secret comes from the file, or else from the environment variable SIGNEDLINK_SECRET, never
from the command line (which other users can see). One trailing "\\n" or "\\r\\n" of the file is
dropped, nothing else. The link comes from the argument, or from standard input when it is "-"
or missing (one trailing line break dropped); "--" ends the options, so a link that starts with
"-" is given after it. Exit codes: 0 valid (the key identifier, base URL, expiry, nonce, random
and claims printed as JSON), 1 refused, 2 usage or settings error, 3 EXPIRED, 4
KEY_LOOKUP_FAILED (the reason goes to standard error).
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import List, Optional

from ._core import EXPIRED, KEY_LOOKUP_FAILED, SettingsError, Verifier

EXIT_VALID, EXIT_REFUSED, EXIT_USAGE, EXIT_EXPIRED, EXIT_LOOKUP_FAILED = 0, 1, 2, 3, 4


def _drop_line_break(data: bytes) -> bytes:
    return data[:-2] if data.endswith(b"\r\n") else data[:-1] if data.endswith(b"\n") else data


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="signedlink-verify", description="Check a signed link and print its claims.",
        epilog="Exit codes: 0 valid, 1 refused, 2 usage or settings error, 3 expired, "
               "4 the key lookup failed. The secret comes from --secret-file or "
               "$SIGNEDLINK_SECRET, never from the command line.")
    p.add_argument("link", nargs="?", default="-",
                   help='the link ("-" or none: read it from standard input)')
    p.add_argument("--secret-file", help="file holding the secret (else $SIGNEDLINK_SECRET)")
    p.add_argument("--label", default="lnkv2", help="the 5-byte key label (default lnkv2)")
    p.add_argument("--leeway", type=int, default=0, help="seconds accepted after expiry")
    p.add_argument("--now", type=int, help="Unix seconds to check the expiry against")
    p.add_argument("--kid", help="accept only this key identifier")
    p.add_argument("--base", help="accept only links under this base URL")
    p.add_argument("--max-link-len", type=int, default=8192,
                   help="the longest link accepted, in UTF-8 bytes (default 8192)")
    return p


def main(argv: Optional[List[str]] = None) -> int:
    """main runs the command with argv (default sys.argv[1:]) and returns its exit code."""
    p = _parser()
    args = p.parse_args(argv)  # exits 2 on a usage error, 0 after --help
    if args.secret_file is not None:
        try:
            with open(args.secret_file, "rb") as f:
                secret: Optional[bytes] = _drop_line_break(f.read())
        except OSError as e:
            print("signedlink-verify: cannot read the secret file: %s" % e.strerror,
                  file=sys.stderr)
            return EXIT_USAGE
    else:
        value = os.environ.get("SIGNEDLINK_SECRET")
        secret = None if value is None else os.fsencode(value)
    if not secret:
        print("signedlink-verify: no secret: set SIGNEDLINK_SECRET or pass --secret-file",
              file=sys.stderr)
        return EXIT_USAGE
    try:
        verifier = Verifier(secret, key_label=os.fsencode(args.label), leeway_seconds=args.leeway,
                            max_link_len=args.max_link_len, expected_base_url=args.base,
                            expected_kid=args.kid)
    except SettingsError as e:
        print("signedlink-verify: %s" % e, file=sys.stderr)
        return EXIT_USAGE
    # The link's bytes as the system gave them: a link that is not UTF-8 is malformed.
    if args.link == "-":
        link = _drop_line_break(sys.stdin.buffer.read(verifier.max_link_len + 3))
    else:
        link = os.fsencode(args.link)
    result = verifier.verify(link, now_seconds=args.now)
    if not result.valid:
        print("refused: " + result.reason, file=sys.stderr)
        return {EXPIRED: EXIT_EXPIRED, KEY_LOOKUP_FAILED: EXIT_LOOKUP_FAILED}.get(result.reason,
                                                                                EXIT_REFUSED)
    print(json.dumps({"kid": result.kid, "base_url": result.base_url,
                      "expires_at": result.expires_at, "link_nonce": result.link_nonce,
                      "link_random": result.link_random, "claims": result.claims},
                     ensure_ascii=False))
    return EXIT_VALID


if __name__ == "__main__":
    sys.exit(main())
