#!/usr/bin/env bash
# step: nginx module built against Debian's nginx; the shared corpus as requests, key reload, single use, curl
# The module is built as Debian's own dynamic modules are
# (server/nginx/build-module.sh), then a real nginx runs on 127.0.0.1 with a
# scratch prefix under the build folder (server/nginx/test/nginx_test.py says
# what is checked).
set -euo pipefail
: "${root:?}" "${out:?}"
jobs=${jobs:-2}
for tool in nginx curl python3 valgrind; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps/nginx.list, base.list)" >&2; exit 1; }
done
build=$out/test-release
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSIGNEDLINK_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target signedlink_cli
modules=$(bash "$root/server/nginx/build-module.sh" "$build" "$out/nginx-module" "$jobs")
# The corpus as it runs in production; the rest (deny mode, reload, single
# use, a full zone, curl) with every nginx process under valgrind as well.
python3 "$root/server/nginx/test/nginx_test.py" --modules "$modules" --prefix "$out/nginx-module/run" \
  --cli "$build/tools/signedlink/signedlink" --only corpus
python3 "$root/server/nginx/test/nginx_test.py" --modules "$modules" --prefix "$out/nginx-module/run-valgrind" \
  --cli "$build/tools/signedlink/signedlink" --only server --valgrind
