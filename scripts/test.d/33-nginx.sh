#!/usr/bin/env bash
# step: nginx module built against Debian's nginx; the shared corpus as requests, key reload, single use, curl
# The module is built as Debian's own dynamic modules are (a copy of
# nginx-dev's tree, its configure flags, "make modules"), then a real nginx
# runs on 127.0.0.1 with a scratch prefix under the build folder
# (server/nginx/test/nginx_test.py says what is checked).
set -euo pipefail
: "${root:?}" "${out:?}"
jobs=${jobs:-2}
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps/nginx.list: nginx, curl)" >&2; exit 1; }
done
[ -f /usr/share/nginx/src/conf_flags ] || { echo "nginx-dev is missing (scripts/deps/nginx.list)" >&2; exit 1; }

build=$out/test-release
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSIGNEDLINK_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target signedlink_nginx_core signedlink_cli

work=$out/nginx-module
rm -rf "$work/src"
mkdir -p "$work"
cp -r /usr/share/nginx/src "$work/src"
(
  cd "$work/src"
  # shellcheck disable=SC1091
  source ./conf_flags
  # The distribution's own compiler and linker flags for its modules.
  if ! SIGNEDLINK_NGINX_TEST=1 SIGNEDLINK_NGINX_CORE="$build/server/nginx/libsignedlink_nginx_core.a" \
      ./configure "${NGX_CONF_FLAGS[@]}" \
        --with-cc-opt="-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -fPIC -D_FORTIFY_SOURCE=2" \
        --with-ld-opt="-Wl,-z,relro -Wl,-z,now -fPIC" \
        --add-dynamic-module="$root/server/nginx" >"$work/configure.log" 2>&1; then
    cat "$work/configure.log" >&2
    exit 1
  fi
  make -f objs/Makefile modules -j "$jobs" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
)
python3 "$root/server/nginx/test/nginx_test.py" --modules "$work/src/objs" --prefix "$work/run" \
  --cli "$build/tools/signedlink/signedlink"
