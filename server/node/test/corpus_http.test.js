'use strict';
// The shared corpus as real requests: each case, under each setting, is sent over HTTP/1.1 to the
// middleware on 127.0.0.1, which reads the link with linkFromRequest and answers 200 with the
// claims, 410 for EXPIRED, or 403 with the reason word. The request target carries the link with
// the bytes a client escapes written as escapes, and in absolute form ("GET https://host/...")
// when no base URL is expected, so that the server sees the link's own scheme and host. A case is
// left out under a setting where no request can carry it: a link that does not start with a
// scheme and a plain host (nothing expected), or with the expected base URL's scheme and host, or
// one that holds an escape of its own that the server would undo, or a scheme of other than
// letters, which node:http's parser refuses in absolute form (about 15% of the pairs).
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { SignedLinkVerifier, signedLinkMiddleware } = require('..');
const { readJson } = require('./support');

const corpus = readJson('vectors', 'corpus.json');

const ESCAPED = new Set([...Array(0x21).keys(), 0x22, 0x23, 0x3c, 0x3e, 0x3f, 0x60, 0x7b, 0x7d,
  ...Array.from({ length: 0x81 }, (_, i) => 0x7f + i)]);
const ABSOLUTE = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/;

// targetOf gives the request target that carries link (bytes) under a base URL's scheme and host
// (or in absolute form when base is null), or null when no request can.
function targetOf(bytes, base) {
  const text = bytes.toString('latin1');
  let origin;
  let rest;
  if (base === null) {
    const m = ABSOLUTE.exec(text);
    if (m === null || !/^[A-Za-z]+:/.test(m[0]) ||
        /[^\x21-\x7e]|[\x22\x3c\x3e\x60\x7b\x7d%]/.test(m[0])) {
      return null;
    }
    [origin, rest] = [m[0], text.slice(m[0].length)];
  } else {
    const at = base.indexOf('://');
    const slash = base.indexOf('/', at < 0 ? 0 : at + 3);
    const expected = Buffer.from(slash < 0 ? base : base.slice(0, slash)).toString('latin1');
    if (!text.startsWith(expected)) return null;
    [origin, rest] = ['', text.slice(expected.length)];
    if (ABSOLUTE.test(rest)) return null;
  }
  if (!rest.startsWith('/')) return null;
  const own = /%([0-9A-Fa-f]{2})/g;
  for (let m = own.exec(rest); m !== null; m = own.exec(rest)) {
    if (ESCAPED.has(parseInt(m[1], 16))) return null;
  }
  let out = origin;
  for (let i = 0; i < rest.length; i++) {
    const b = rest.charCodeAt(i);
    out += ESCAPED.has(b) ? `%${b.toString(16).toUpperCase().padStart(2, '0')}` : rest[i];
  }
  return out;
}

function keyLookup(table) {
  return (kid) => {
    if (Object.hasOwn(table.secrets, kid)) return Buffer.from(table.secrets[kid], 'hex');
    return table.others === undefined ? null : Buffer.from(table.others, 'hex');
  };
}

test('the shared corpus through the middleware as HTTP requests', { timeout: 300000 }, async () => {
  const lookups = corpus.key_tables.map(keyLookup);
  const requests = [];
  let skipped = 0;
  for (const [index, c] of corpus.cases.entries()) {
    const bytes = c.link !== undefined ? Buffer.from(c.link, 'utf8') : Buffer.from(c.link_hex, 'hex');
    for (const setting of corpus.settings) {
      const base = setting === 'base' ? c.expected_base_url.replace(/\/+$/, '') : null;
      const target = targetOf(bytes, base);
      if (target === null) skipped++;
      else requests.push({ index, setting, target });
    }
  }
  assert.ok(requests.length > 0.8 * 3 * corpus.cases.length, `${skipped} left out`);

  const server = http.createServer((req, res) => {
    try {
      const c = corpus.cases[Number(req.headers['x-case'])];
      const setting = req.headers['x-setting'];
      const verifier = new SignedLinkVerifier({
        keys: lookups[Number(c.keys)], keyLabel: corpus.label, leewaySeconds: BigInt(c.leeway),
        clockSeconds: () => BigInt(c.now), maxLinkLength: 1 << 20,
        expectedKeyId: setting === 'kid' ? c.expected_kid : null,
        expectedBaseUrl: setting === 'base' ? c.expected_base_url : null,
      });
      signedLinkMiddleware(verifier)(req, res, () => res.end(req.signedLink.claimsJson));
    } catch (e) {
      res.statusCode = 500;  // a fault of the test's own, reported as a failed case
      res.end(String(e));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const failures = [];
  try {
    const send = ({ index, setting, target }) => new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port: server.address().port, path: target,
        agent, headers: { 'x-case': index, 'x-setting': setting } }, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve([res.statusCode, body]));
      });
      req.on('error', reject);
      req.end();
    });
    let next = 0;
    const worker = async () => {
      while (next < requests.length) {
        const r = requests[next++];
        const c = corpus.cases[r.index];
        const want = c.verdicts[r.setting];
        const expected = want === 'VALID' ? [200, c.opened.claims_json]
          : want === 'EXPIRED' ? [410, 'EXPIRED'] : [403, want];
        const got = await send(r);
        if (got[0] !== expected[0] || got[1] !== expected[1]) {
          failures.push(`${c.name} [${r.setting}]: got ${got[0]} ${got[1].slice(0, 40)}, ` +
            `want ${expected[0]} ${expected[1].slice(0, 40)}`);
        }
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
  } finally {
    agent.destroy();
    server.closeAllConnections?.();
    await new Promise((resolve) => server.close(resolve));
  }
  assert.deepEqual(failures.slice(0, 20), [], `${failures.length} of ${requests.length} failed`);
});
