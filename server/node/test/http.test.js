'use strict';
// The link of an HTTP request, and the middleware on real servers on 127.0.0.1 (node:http with
// and without next, Express from Debian's node-express), with Node's own fetch as the client.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { SignedLinkVerifier, Reason, linkFromRequest, signedLinkMiddleware } = require('..');
const { mint, optionalModule } = require('./support');

const FUTURE = 4102444800n;  // 2100-01-01
const PAST = 1767226200n;

test('linkFromRequest: the base, then the target with only the client-added escapes undone', () => {
  const req = (url, extra = {}) => ({ url, headers: { host: 'h:8' }, socket: {}, ...extra });
  for (const [name, r, options, want] of [
    ['the request\'s scheme and host', req('/r/v2.k1.x'), {}, 'http://h:8/r/v2.k1.x'],
    ['an encrypted socket', req('/p', { socket: { encrypted: true } }), {}, 'https://h:8/p'],
    ['no Host header', { url: '/p', headers: {} }, {}, 'http:///p'],
    ['the expected base URL, not the Host header', req('/r/v2.k'),
      { expectedBaseUrl: 'https://links.example/' }, 'https://links.example/r/v2.k'],
    ['a base URL with a path arrives in the target', req('/app/r/v2.k'),
      { expectedBaseUrl: 'https://links.example/app' }, 'https://links.example/app/r/v2.k'],
    ['a base URL without a scheme', req('/app/r/v2.k'), { expectedBaseUrl: 'links/app' },
      'links/app/r/v2.k'],
    ['an empty base URL', req('/r/v2.k'), { expectedBaseUrl: '' }, '/r/v2.k'],
    ['escapes of UTF-8, in either case', req('/cl%C3%A9/cl%c3%a9'), {}, 'http://h:8/clé/clé'],
    ['escapes of the path percent-encode set', req('/%20%22%23%3C%3E%3F%60%7B%7D%7F%00%1f%09'), {},
      'http://h:8/ "#<>?`{}\x7f\x00\x1f\t'],
    ['every other escape stays', req('/k%41%2F%2f%25%2E%7E%5C%3A%40%26%3D%2B%24%2C%3B'), {},
      'http://h:8/k%41%2F%2f%25%2E%7E%5C%3A%40%26%3D%2B%24%2C%3B'],
    ['a "%" without two hex digits stays', req('/a%/b%4/c%G1/d%%41/e%'), {},
      'http://h:8/a%/b%4/c%G1/d%%41/e%'],
    ['an escape is undone once', req('/%2541%253F'), {}, 'http://h:8/%2541%253F'],
    ['bytes sent unescaped (node:http gives them one per character)', req('/cl\u00c3\u00a9 ?x'),
      {}, 'http://h:8/clé ?x'],
    ['the query as sent', req('/r/v2.k?1.2.%20x'), {}, 'http://h:8/r/v2.k?1.2. x'],
    ['a target in absolute form', req('https://other:9/r/v2.k?q'), {}, 'https://other:9/r/v2.k?q'],
    ['a target in absolute form, a base URL expected', req('http://other/r/v2.k'),
      { expectedBaseUrl: 'https://links.example' }, 'https://links.example/r/v2.k'],
    ['Express: originalUrl before url', req('/k', { originalUrl: '/links/k' }), {},
      'http://h:8/links/k'],
    ['a target that is text already (a router rewrote it)', req('/ключ%20é'), {},
      'http://h:8/ключ é'],
  ]) {
    assert.equal(linkFromRequest(r, options), want, name);
  }
  // Bytes that are not UTF-8 give a text that no verifier takes: MALFORMED, not BAD_SIGNATURE.
  const v = new SignedLinkVerifier({ keys: 'secret-1' });
  for (const target of ['/%FF', '/%C3', '/%ED%A0%80', '/%C0%AF', '/%F4%90%80%80', '/\u00ff']) {
    const link = linkFromRequest(req(target + mint({ secret: 'secret-1', kid: 'k1' })
      .slice('https://links.example'.length)));
    assert.equal(v.verify(link, undefined, 0).reason, Reason.MALFORMED, target);
  }
  assert.equal(linkFromRequest(req('/a%E2%82%AC%FFb')), 'http://h:8/a€\udcffb');
  assert.throws(() => linkFromRequest(req('/'), { expectedBaseURL: 'x' }), /expectedBaseUrl/);
});

// serve runs handler on a server on 127.0.0.1 for the length of fn(base), base being its URL.
async function serve(handler, fn) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await fn(`http://127.0.0.1:${server.address().port}`);
  } finally {
    server.closeAllConnections?.();
    await new Promise((resolve) => server.close(resolve));
  }
}

async function get(url) {
  const res = await fetch(url);
  return [res.status, await res.text()];
}

// linksFor gives the links the answers below are checked with, on the server's base URL.
function linksFor(base) {
  const valid = mint({ secret: 'secret-1', kid: 'k1', baseUrl: base, expiresAt: FUTURE,
    claims: Buffer.from('{"id":"tt1","v":1}') });
  return {
    valid,
    expired: mint({ secret: 'secret-1', kid: 'k1', baseUrl: base, expiresAt: PAST }),
    tampered: valid.slice(0, -2) + (valid.endsWith('AA') ? 'BA' : 'AA'),
    unknown: mint({ secret: 'secret-1', kid: 'k9', baseUrl: base, expiresAt: FUTURE }),
    failing: mint({ secret: 'secret-1', kid: 'down', baseUrl: base, expiresAt: FUTURE }),
    garbage: `${base}/favicon.ico`,
  };
}

// An async key store: k1 has the secret, "down" is an outage, every other key identifier is unknown.
async function keyStore(kid) {
  await new Promise((resolve) => setImmediate(resolve));
  if (kid === 'down') throw new Error('the key store is down');
  return kid === 'k1' ? Buffer.from('secret-1') : null;
}

const ANSWERS_403 = {
  valid: [200, '{"id":"tt1","v":1}'], expired: [410, 'EXPIRED'], tampered: [403, 'BAD_SIGNATURE'],
  unknown: [403, 'UNKNOWN_KEY'], failing: [503, 'KEY_LOOKUP_FAILED'], garbage: [403, 'MALFORMED'],
};

async function checkAnswers(base, want) {
  const links = linksFor(base);
  for (const [name, answer] of Object.entries(want)) {
    assert.deepEqual(await get(links[name]), answer, name);
  }
}

test('the middleware on node:http, with next and without, answers each outcome', async () => {
  const verifier = new SignedLinkVerifier({ keys: keyStore });
  const guard = signedLinkMiddleware(verifier);
  const seen = [];
  const claims = (req, res) => {
    seen.push(req.signedLink.valid);
    res.setHeader('Content-Type', 'application/json');
    res.end(req.signedLink.claimsJson);
  };
  await serve((req, res) => guard(req, res, () => claims(req, res)),
    (base) => checkAnswers(base, ANSWERS_403));
  assert.deepEqual(seen, [true]);  // next runs for the valid link only

  // Without next: the handler awaits the result; refusals are answered already.
  await serve(async (req, res) => {
    const r = await guard(req, res);
    assert.equal(req.signedLink, r);
    if (r.valid) claims(req, res);
  }, (base) => checkAnswers(base, ANSWERS_403));

  // Every refusal as 404, so that a prober learns nothing; a key store outage is still 503.
  const hidden = signedLinkMiddleware(verifier, { refusedStatus: 404 });
  await serve((req, res) => hidden(req, res, () => claims(req, res)), (base) => checkAnswers(base, {
    ...ANSWERS_403, expired: [404, 'Not Found'], tampered: [404, 'Not Found'],
    unknown: [404, 'Not Found'], failing: [503, 'KEY_LOOKUP_FAILED'], garbage: [404, 'Not Found'],
  }));
  const empty = signedLinkMiddleware(verifier, { refusedStatus: 404, notFoundBody: '' });
  await serve((req, res) => empty(req, res, () => claims(req, res)), (base) => checkAnswers(base, {
    expired: [404, ''], tampered: [404, ''], garbage: [404, ''],
  }));
  const gone = signedLinkMiddleware(verifier, { expiredStatus: 403 });
  await serve((req, res) => gone(req, res, () => claims(req, res)), (base) => checkAnswers(base, {
    expired: [403, 'EXPIRED'], tampered: [403, 'BAD_SIGNATURE'],
  }));
});

test('the middleware hands a settings fault to next, or answers 500 without next', async () => {
  let ms = false;
  const verifier = new SignedLinkVerifier({ keys: 'secret-1',
    clockSeconds: () => (ms ? Date.now() : 0) });
  ms = true;  // the clock turns to milliseconds: no verdict is possible
  const guard = signedLinkMiddleware(verifier);
  const errors = [];
  await serve((req, res) => guard(req, res, (error) => {
    errors.push(error);
    res.statusCode = 500;
    res.end();
  }), async (base) => {
    assert.equal((await fetch(linksFor(base).valid)).status, 500);
  });
  assert.match(String(errors[0]), /milliseconds/);
  await serve(guard, async (base) => {
    assert.deepEqual(await get(linksFor(base).valid), [500, 'Internal Server Error']);
  });
  assert.throws(() => signedLinkMiddleware(verifier, { refusedStatus: 401 }), RangeError);
  assert.throws(() => signedLinkMiddleware(verifier, { expiredStatus: 500 }), RangeError);
  assert.throws(() => signedLinkMiddleware(verifier, { refusedStatus: 404, expiredStatus: 410 }),
    /would not be used/);
  assert.throws(() => signedLinkMiddleware(verifier, { status: 404 }), /did you mean refusedStatus/);
  assert.throws(() => signedLinkMiddleware({ verify() {} }), TypeError);
  assert.throws(() => signedLinkMiddleware(verifier, { requestBase: 'https://h',
    link: () => '' }), /not both/);
});

const express = optionalModule('express');

test('the middleware in Express, mounted at the root and under a path',
  { skip: express === null && 'no Express here (Debian package node-express)' }, async () => {
    const verifier = new SignedLinkVerifier({ keys: keyStore });
    const app = express();
    app.use(signedLinkMiddleware(verifier));
    app.use((req, res) => res.type('application/json').send(req.signedLink.claimsJson));
    await serve(app, (base) => checkAnswers(base, ANSWERS_403));

    // Under a router's mount path Express shortens req.url; the link is read from originalUrl.
    const mounted = express();
    let pinned = null;
    mounted.use('/links', (req, res, next) => pinned(req, res, next));
    mounted.get(/^\/links\//, (req, res) => res.json(req.signedLink.claims));
    mounted.use((error, req, res, next) => res.status(500).send(String(error.message)));
    await serve(mounted, async (base) => {
      pinned = signedLinkMiddleware(new SignedLinkVerifier({ keys: keyStore,
        expectedBaseUrl: `${base}/links` }));
      const links = linksFor(`${base}/links`);
      assert.deepEqual(await get(links.valid), [200, '{"id":"tt1","v":1}']);
      assert.deepEqual(await get(links.tampered), [403, 'BAD_SIGNATURE']);
      assert.deepEqual(await get(`${base}/links/other`), [403, 'MALFORMED']);
    });

    // Behind a proxy that strips "/links": the server sees "/r/v2....", relative to requestBase.
    const stripped = express();
    stripped.use((req, res, next) => pinned(req, res, next));
    stripped.use((req, res) => res.send(req.signedLink.kid));
    await serve(stripped, async (base) => {
      const publicBase = 'https://links.example/links';
      const verifier2 = new SignedLinkVerifier({ keys: keyStore, expectedBaseUrl: publicBase });
      pinned = signedLinkMiddleware(verifier2, { requestBase: `${publicBase}/` });
      const link = linksFor(publicBase).valid;
      assert.deepEqual(await get(base + link.slice(publicBase.length)), [200, 'k1']);
      pinned = signedLinkMiddleware(verifier2);
      assert.deepEqual(await get(base + link.slice(publicBase.length)),
        [403, 'BASE_URL_MISMATCH']);
    });
  });

// Key identifiers and base URL paths sent through Node's fetch to a server on 127.0.0.1 that
// verifies with linkFromRequest. Each row: the text, whether the link arrives as signed, and, when
// it does not, why. The docs' client table carries the same rows (docs/servers/node.md).
const KIDS = [
  ['2026-01.k_1~', 'VALID'],
  ['a-._~', 'VALID'],
  ['clé', 'VALID'],
  ['ключ', 'VALID'],
  ['k 1', 'VALID'],
  ['k%41', 'VALID'],
  ['k%2F1', 'VALID'],
  ['k?1', 'VALID'],
  ['k/1', 'VALID'],
  ['k"<>`{}|^1', 'VALID'],
  ["k'!$&()*+,;=:@1", 'VALID'],
  ['k[1]', 'VALID'],
  ['k#1', 'MALFORMED'],  // the fragment is not sent
  ['k\\1', 'BAD_SIGNATURE'],  // fetch sends "\" as "/": the key k/1
  ['k\t1', 'BAD_SIGNATURE'],  // fetch drops tabs and line breaks: the key k1
  ['k1 ', 'VALID'],
  ['..', 'VALID'],
];
const BASE_PATHS = [
  ['/app', 'VALID'],
  ['/a b', 'VALID'],
  ['/ü', 'VALID'],
  ['/a%2Fb', 'VALID'],
  ['/a/./b', 'BASE_URL_MISMATCH'],  // fetch resolves "." and ".." segments
  ['/a/../b', 'BASE_URL_MISMATCH'],
  ['/A%7e', 'VALID'],
  ['/a\\b', 'BASE_URL_MISMATCH'],  // fetch sends "\" as "/"
];

test("Node's fetch: which key identifiers and base URL paths arrive as signed", async () => {
  const secrets = new Map([...KIDS.map(([kid]) => [kid, 'secret-1']), ['k1', 'secret-1']]);
  let verifier = null;
  const guard = (req, res, next) => signedLinkMiddleware(verifier)(req, res, next);
  await serve((req, res) => guard(req, res, () => res.end('VALID')), async (origin) => {
    const got = [];
    verifier = new SignedLinkVerifier({ keys: secrets });
    for (const [kid] of KIDS) {
      const link = mint({ secret: 'secret-1', kid, baseUrl: origin, expiresAt: FUTURE });
      got.push([kid, (await get(link))[1]]);
    }
    for (const [basePath] of BASE_PATHS) {
      verifier = new SignedLinkVerifier({ keys: secrets, expectedBaseUrl: origin + basePath });
      const link = mint({ secret: 'secret-1', kid: 'k1', baseUrl: origin + basePath,
        expiresAt: FUTURE });
      got.push([basePath, (await get(link))[1]]);
    }
    assert.deepEqual(got, [...KIDS, ...BASE_PATHS]);
  });
});

test('the example server: keys from files, 200 with the claims, refusals as the middleware', async (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { spawn, spawnSync } = require('node:child_process');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'signedlink-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const keyDir = path.join(dir, 'keys');
  fs.mkdirSync(keyDir);
  fs.writeFileSync(path.join(keyDir, 'k1'), 'secret-1\r\n', { mode: 0o600 });
  fs.writeFileSync(path.join(keyDir, 'k0'), 'old-secret\n', { mode: 0o600 });
  const script = path.join(__dirname, '..', 'examples', 'server.js');

  const open = path.join(dir, 'open.key');
  fs.writeFileSync(open, 'secret-1');
  fs.chmodSync(open, 0o640);
  const refused = spawnSync(process.execPath, [script, '--port', '0', '--key', `k1=${open}`],
    { encoding: 'utf8' });
  assert.equal(refused.status, 2);
  assert.match(refused.stderr, /readable or writable by group or others/);
  assert.doesNotMatch(refused.stderr + refused.stdout, /secret-1/);

  const child = spawn(process.execPath, [script, '--port', '0', '--keys', keyDir,
    '--base-url', 'https://links.example/'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill());
  const line = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d)));
    child.once('exit', (code) => reject(new Error(`exited ${code}`)));
  });
  const origin = /^listening on (http:\/\/127\.0\.0\.1:\d+)\n$/.exec(line)[1];
  // The links name the public base URL; the request goes to the server's own address.
  const request = (link) => get(origin + link.slice('https://links.example'.length));
  const claims = '{"id":"tt1","v":1}';
  for (const [kid, secret] of [['k1', 'secret-1'], ['k0', 'old-secret']]) {
    const link = mint({ secret, kid, expiresAt: FUTURE, claims: Buffer.from(claims) });
    assert.deepEqual(await request(link), [200, claims], kid);
  }
  assert.deepEqual(await request(mint({ secret: 'secret-1', kid: 'k1', expiresAt: PAST })),
    [410, 'EXPIRED']);
  assert.deepEqual(await request(mint({ secret: 'secret-1', kid: 'k2', expiresAt: FUTURE })),
    [403, 'UNKNOWN_KEY']);
  assert.deepEqual(await get(`${origin}/healthz`), [200, 'ok']);
});
