#!/usr/bin/env bash
# Builds the module as Debian builds its own dynamic modules: the C++ half
# with CMake in BUILD (a configured build folder), then a copy of nginx-dev's
# tree configured with Debian's flags and "make modules", in WORK. Prints the
# folder that holds ngx_http_signedlink_module.so (and the tests' build,
# ngx_http_signedlink_test_module.so).
#   server/nginx/build-module.sh BUILD WORK [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 work=$2 jobs=${3:-2}
[ -f /usr/share/nginx/src/conf_flags ] || { echo "nginx-dev is missing (scripts/deps/nginx.list)" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target signedlink_nginx_core >&2
rm -rf "$work/src"
mkdir -p "$work"
cp -r /usr/share/nginx/src "$work/src"
cd "$work/src"
# shellcheck disable=SC1091
source ./conf_flags
if ! SIGNEDLINK_NGINX_TEST=1 SIGNEDLINK_NGINX_CORE="$build/server/nginx/libsignedlink_nginx_core.a" \
    ./configure "${NGX_CONF_FLAGS[@]}" \
      --with-cc-opt="-g -O2 -fstack-protector-strong -Wformat -Werror=format-security -fPIC -D_FORTIFY_SOURCE=2" \
      --with-ld-opt="-Wl,-z,relro -Wl,-z,now -fPIC" \
      --add-dynamic-module="$here" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  exit 1
fi
make -f objs/Makefile modules -j "$jobs" >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; exit 1; }
echo "$work/src/objs"
