#!/usr/bin/env bash
# step: Node.js and Go verifiers on the vectors and the shared corpus, and the Go fuzz target
# Offline: neither package has dependencies. The npm and Go caches go under the
# build folder, so the run leaves the tree as it was.
set -euo pipefail
: "${root:?}" "${out:?}"

cd "$root/server/node"
# Debian's Node.js packages (node-express, for the middleware's tests) live in
# /usr/share/nodejs, which Debian's node searches by itself and other builds
# of node do not.
[ ! -d /usr/share/nodejs ] || export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
if command -v npm >/dev/null; then
  npm_config_cache="$out/npm-cache" npm_config_update_notifier=false npm_config_offline=true \
    npm test
else
  node --test test/*.test.js  # the package's "test" script, for a node without npm
fi

cd "$root/server/go"
export GOCACHE="$out/go/cache" GOPATH="$out/go/path" GOPROXY=off GOTOOLCHAIN=local GOFLAGS=
unformatted=$(gofmt -l .)
if [ -n "$unformatted" ]; then
  echo "not gofmt-formatted: $unformatted" >&2
  exit 1
fi
go vet ./...
go test -count=1 ./...
# The benchmark once, so that it keeps running (timings belong to bench runs).
go test -count=1 -run '^$' -bench . -benchtime 1x . >/dev/null
# The Go fuzz target for a bounded time, like the library's fuzzers; an input
# that fails is written to server/go/testdata/fuzz/ to be kept as a case.
workers=${jobs:-2}
[ "$workers" -le 4 ] || workers=4
go test -run '^$' -fuzz '^FuzzVerifyAt$' -fuzztime "${FUZZ_SECONDS:-60}s" -parallel "$workers" .
