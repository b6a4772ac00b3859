#!/usr/bin/env bash
# Checks `cmake --install`: installing the build's signedlink component into a
# scratch prefix gives exactly bin/signedlink, executable, which runs from
# there and says the version of VERSION. The command that runs the installed
# program (an emulator, for a cross build) may follow "--".
#   signedlink_install_check.sh BUILD_DIR VERSION_FILE SCRATCH [-- EMULATOR...]
set -euo pipefail
build=$1 version=$(head -n 1 "$2") scratch=$3
shift 3
[ "${1:-}" != "--" ] || shift
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch" --component signedlink-cli >/dev/null
installed=$(cd "$scratch" && find . -type f -o -type l | sort)
[ "$installed" = "./bin/signedlink" ] || fail "installed: $installed"
[ -x "$scratch/bin/signedlink" ] || fail "bin/signedlink is not executable"
out=$("$@" "$scratch/bin/signedlink" --version)
[ "$out" = "signedlink $version" ] || fail "the installed signedlink says '$out'"
rm -rf "$scratch"
echo "cmake --install: bin/signedlink, $out"
