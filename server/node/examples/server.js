#!/usr/bin/env node
'use strict';
// A small HTTP server that verifies the signed link of every request with the package's
// middleware and answers 200 with the claims JSON of a valid one; refusals get 403 (or 404 with
// --not-found), expired links 410, a failed key lookup 503. It listens on 127.0.0.1 only.
//
//   node examples/server.js --port 8080 --key k1=/etc/links/k1.key --key k0=/etc/links/k0.key \
//     --base-url https://links.example
//   node examples/server.js --port 0 --keys /etc/links/keys --base-url https://links.example
//
// A key file holds the secret's bytes (one trailing "\n" or "\r\n" is not part of it) and must
// not be readable by group or others. In a key folder every regular file is a key and its name is
// the key identifier. --port 0 takes a free port. The first line on standard output is
// "listening on http://127.0.0.1:PORT". GET /healthz answers a plain 200 "ok" without verifying,
// the baseline for load tests. A bad setting exits with code 2; SIGINT and SIGTERM stop it.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { SignedLinkVerifier, signedLinkMiddleware } = require('..');

const USAGE = `usage: server.js --port N (--key KID=FILE ... | --keys DIR) [--base-url URL]
                 [--leeway SECONDS] [--max-link-length BYTES] [--not-found]`;

function fail(message) {
  process.stderr.write(`server.js: ${message}\n${USAGE}\n`);
  process.exit(2);
}

// readSecret reads a key file: its bytes less one trailing line break, refused when others may
// read it.
function readSecret(file) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch (e) {
    fail(`cannot read the key file ${file}: ${e.code}`);
  }
  if (!stat.isFile()) fail(`the key file ${file} is not a regular file`);
  if ((stat.mode & 0o077) !== 0) {
    fail(`the key file ${file} is readable or writable by group or others (chmod 600 it)`);
  }
  const bytes = fs.readFileSync(file);
  let end = bytes.length;
  if (end > 0 && bytes[end - 1] === 0x0a) end -= end > 1 && bytes[end - 2] === 0x0d ? 2 : 1;
  const secret = Buffer.from(new ArrayBuffer(end));
  bytes.copy(secret, 0, 0, end);
  bytes.fill(0);
  if (secret.length === 0) fail(`the key file ${file} is empty`);
  return secret;
}

function parseArgs(argv) {
  const o = { port: null, keys: new Map(), baseUrl: null, leeway: 0n, maxLength: undefined,
    notFound: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${arg} takes a value`);
      return argv[++i];
    };
    const addKey = (kid, file) => {
      if (o.keys.has(kid)) fail(`the key identifier ${JSON.stringify(kid)} is given twice`);
      o.keys.set(kid, readSecret(file));
    };
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    } else if (arg === '--port') {
      const p = value();
      if (!/^[0-9]{1,5}$/.test(p) || Number(p) > 65535) fail(`bad port ${p}`);
      o.port = Number(p);
    } else if (arg === '--key') {
      const v = value();
      const eq = v.indexOf('=');
      if (eq < 0) fail(`--key takes KID=FILE, not ${v}`);
      addKey(v.slice(0, eq), v.slice(eq + 1));
    } else if (arg === '--keys') {
      const dir = value();
      let names;
      try {
        names = fs.readdirSync(dir, { withFileTypes: true });
      } catch (e) {
        fail(`cannot read the key folder ${dir}: ${e.code}`);
      }
      for (const d of names) if (d.isFile()) addKey(d.name, path.join(dir, d.name));
    } else if (arg === '--base-url') {
      o.baseUrl = value();
    } else if (arg === '--leeway') {
      const s = value();
      if (!/^[0-9]+$/.test(s)) fail(`bad leeway ${s}`);
      o.leeway = BigInt(s);
    } else if (arg === '--max-link-length') {
      const s = value();
      if (!/^[0-9]+$/.test(s)) fail(`bad length ${s}`);
      o.maxLength = Number(s);
    } else if (arg === '--not-found') {
      o.notFound = true;
    } else {
      fail(`unknown option ${arg}`);
    }
  }
  if (o.port === null) fail('--port is required');
  if (o.keys.size === 0) fail('no keys: give --key KID=FILE or --keys DIR');
  return o;
}

const o = parseArgs(process.argv.slice(2));
let verifier;
try {
  verifier = new SignedLinkVerifier({ keys: o.keys, expectedBaseUrl: o.baseUrl,
    leewaySeconds: o.leeway, ...(o.maxLength === undefined ? {} : { maxLinkLength: o.maxLength }) });
} catch (e) {
  fail(e.message);
}
const guard = signedLinkMiddleware(verifier, { refusedStatus: o.notFound ? 404 : 403 });

const server = http.createServer((req, res) => {
  if (req.url === '/healthz') {
    res.setHeader('Content-Type', 'text/plain');
    res.end('ok');
    return;
  }
  guard(req, res, () => {
    const body = req.signedLink.claimsJson;
    res.setHeader('Content-Type', 'application/json');
    res.setHeader('Content-Length', Buffer.byteLength(body));
    res.setHeader('Cache-Control', 'no-store');
    res.end(body);
  });
});
// node:http turns Nagle's algorithm off for each connection by default (noDelay); said here so
// that a change of default cannot slow small answers down unnoticed.
server.on('connection', (socket) => socket.setNoDelay(true));
server.listen(o.port, '127.0.0.1', () => {
  process.stdout.write(`listening on http://127.0.0.1:${server.address().port}\n`);
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.close();
    server.closeAllConnections?.();  // Node 18.2 and later
    for (const secret of o.keys.values()) secret.fill(0);
  });
}
