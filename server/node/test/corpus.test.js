'use strict';
// The shared corpus of mutated links: every case under every setting gives exactly the recorded
// verdict and, for a valid link, the recorded fields.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier } = require('..');
const { readJson } = require('./support');

const corpus = readJson('vectors', 'corpus.json');

// linkOf gives the text a JavaScript verifier receives: the link, or the UTF-16 code units that
// stand for bytes that are not UTF-8.
function linkOf(c) {
  if (c.link !== undefined) return c.link;
  const units = c.link_utf16_hex.match(/.{4}/g).map((hex) => parseInt(hex, 16));
  return String.fromCharCode(...units);
}

// keyLookup resolves a key identifier through one of the corpus's key tables.
function keyLookup(table) {
  return (kid) => {
    if (Object.hasOwn(table.secrets, kid)) return Buffer.from(table.secrets[kid], 'hex');
    return table.others === undefined ? null : Buffer.from(table.others, 'hex');
  };
}

test('every corpus case gives its recorded verdict under every setting', () => {
  assert.deepEqual(corpus.settings, ['none', 'kid', 'base']);
  assert.ok(corpus.cases.length > 0);
  const lookups = corpus.key_tables.map(keyLookup);
  const failures = [];
  for (const c of corpus.cases) {
    const link = linkOf(c);
    const base = { keyLabel: corpus.label, leewaySeconds: BigInt(c.leeway) };
    const settings = {
      none: base,
      kid: { ...base, expectedKeyId: c.expected_kid },
      base: { ...base, expectedBaseUrl: c.expected_base_url },
    };
    for (const [setting, options] of Object.entries(settings)) {
      const r = new SignedLinkVerifier(options).verify(link, lookups[Number(c.keys)], BigInt(c.now));
      const want = c.verdicts[setting];
      const got = r.reason ?? 'VALID';
      if (got !== want) {
        failures.push(`${c.name} [${setting}]: got ${got}, want ${want}`);
      } else if (got === 'VALID') {
        const o = c.opened;
        const fields = [r.baseUrl, r.keyId, String(r.expiresAt), r.linkNonce, r.linkRandom,
          r.claimsJson];
        const wanted = [o.base_url, o.kid, o.expires_at, o.link_nonce, o.link_random,
          o.claims_json];
        if (!fields.every((f, i) => f === wanted[i])) {
          failures.push(`${c.name} [${setting}]: fields ${JSON.stringify(fields)}`);
        }
      }
    }
  }
  assert.deepEqual(failures.slice(0, 20), [], `${failures.length} failures`);
});
