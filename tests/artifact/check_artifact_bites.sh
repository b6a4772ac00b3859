#!/usr/bin/env bash
# The artifact check must refuse a shared object with a constructor of its own:
# both the count of the linked .init_array (at the ABI's pointer size) and the
# per-object check must name them.
# Usage: check_artifact_bites.sh CHECK_SCRIPT ALLOWLIST FIXTURE.so FIXTURE_OBJECT
set -u
check=$1 allowlist=$2 lib=$3 obj=$4
out=$(bash "$check" "$lib" Debug "$allowlist" "$obj") && { echo "FAIL: the check passed a constructor"; exit 1; }
fail=0
grep -q '^FAIL: \.init_array holds [0-9]* entries$' <<<"$out" || { echo "FAIL: the linked .init_array was not counted"; fail=1; }
grep -q "^FAIL: $(basename "$obj") has .init_array" <<<"$out" || { echo "FAIL: the object's .init_array was not seen"; fail=1; }
[ $fail -eq 0 ] && echo "the artifact check refuses the fixture:" && echo "$out"
exit $fail
