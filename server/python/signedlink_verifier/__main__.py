"""python3 -m signedlink_verifier: the signedlink-verify command."""

import sys

from .cli import main

sys.exit(main())
