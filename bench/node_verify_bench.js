'use strict';
// Time per verify of the Node.js verifier (server/node) on the "defaults" case of
// vectors/links.json, warm, beside the floor: the same crypto called directly through node:crypto
// in the same run (HMAC-SHA-256 over the signed text and the comparison of its first 16 bytes,
// SHA-256 of secret || label || kid, AES-256-GCM open of the blob, the claims as text), with the
// signature and the blob already decoded. Rounds of the two alternate so that load on a shared
// machine falls on both; the figures are medians over the rounds.
//
//   taskset -c 3 node bench/node_verify_bench.js [--rounds N] [--json]
//
// One core: pin it with taskset. --json prints one JSON object instead of the table.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { SignedLinkVerifier } = require('../server/node');

const args = process.argv.slice(2);
const rounds = args.includes('--rounds') ? Number(args[args.indexOf('--rounds') + 1]) : 15;
const json = args.includes('--json');
const root = path.join(__dirname, '..');
const c = JSON.parse(fs.readFileSync(path.join(root, 'vectors', 'links.json'), 'utf8'))
  .cases.find((x) => x.name === 'defaults');

const secret = Buffer.from(c.secret, 'utf8');
const now = BigInt(c.now);
const sig = Buffer.from(c.link_signature, 'base64url');
const blob = Buffer.from(c.sealed_blob_hex, 'hex');
const label = Buffer.from('lnkv2');
const kidBytes = Buffer.from(c.kid, 'utf8');

function floor() {
  const mac = crypto.createHmac('sha256', secret).update(c.signing_input).digest();
  if (!crypto.timingSafeEqual(mac.subarray(0, 16), sig)) throw new Error('signature');
  const key = crypto.createHash('sha256').update(secret).update(label).update(kidBytes).digest();
  const d = crypto.createDecipheriv('aes-256-gcm', key, blob.subarray(0, 12), { authTagLength: 16 });
  d.setAuthTag(blob.subarray(blob.length - 16));
  const plain = d.update(blob.subarray(12, blob.length - 16));
  d.final();
  return plain.toString('utf8');
}

const verifier = new SignedLinkVerifier({ keys: new Map([[c.kid, secret]]) });
const pinned = new SignedLinkVerifier({ keys: new Map([[c.kid, secret]]),
  expectedBaseUrl: c.base_url });
const cases = {
  'node:crypto floor': floor,
  'verify': () => verifier.verify(c.link, undefined, now),
  'verify, expected base URL': () => pinned.verify(c.link, undefined, now),
};
for (const [name, fn] of Object.entries(cases)) {
  const got = fn();
  if ((typeof got === 'string' ? got : got.claimsJson) !== c.claims_json) throw new Error(name);
}

// nsPer times n calls of fn, in nanoseconds per call.
function nsPer(fn, n) {
  const t = process.hrtime.bigint();
  for (let i = 0; i < n; i++) fn();
  return Number(process.hrtime.bigint() - t) / n;
}

const n = 20000;
for (const fn of Object.values(cases)) nsPer(fn, 5 * n);  // warm up: optimised code, steady heap
const samples = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
for (let r = 0; r < rounds; r++) {
  for (const [name, fn] of Object.entries(cases)) samples[name].push(nsPer(fn, n));
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const floorNs = median(samples['node:crypto floor']);

// verifyAsync with a lookup that answers at once still waits one turn per result.
async function asyncRound(v, m) {
  const t = process.hrtime.bigint();
  for (let i = 0; i < m; i++) await v.verifyAsync(c.link, undefined, now);
  return Number(process.hrtime.bigint() - t) / m;
}

(async () => {
  await asyncRound(verifier, 5 * n);
  const asyncSamples = [];
  for (let r = 0; r < rounds; r++) asyncSamples.push(await asyncRound(verifier, n));
  const rows = Object.keys(cases).map((name) => ({ name, ns: median(samples[name]) }));
  rows.push({ name: 'verifyAsync (a Map lookup)', ns: median(asyncSamples) });
  const out = {
    node: process.version, openssl: process.versions.openssl, rounds, calls_per_round: n,
    rows: rows.map((r) => ({ ...r, ns: Math.round(r.ns), over_floor: +(r.ns / floorNs).toFixed(2) })),
  };
  if (json) {
    console.log(JSON.stringify(out));
    return;
  }
  console.log(`Node.js ${out.node}, OpenSSL ${out.openssl}; median of ${rounds} rounds of ${n}`);
  console.log('| case | time per call | over the floor |');
  console.log('|---|---|---|');
  for (const r of out.rows) {
    console.log(`| ${r.name} | ${(r.ns / 1000).toFixed(2)} µs | ${r.over_floor.toFixed(2)}x |`);
  }
})();
