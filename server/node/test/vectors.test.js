'use strict';
// The project's vector file: every minted case opens to its recorded fields and claims under
// every combination of expectations, and every refused case gives its recorded reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, Reason } = require('..');
const { INT64_MIN, readJson, onlyKey } = require('./support');

const file = readJson('vectors', 'links.json');

test('minted cases open to their recorded fields', () => {
  assert.ok(file.cases.length > 0);
  for (const c of file.cases) {
    const expiresAt = c.expires_at;
    // At its own clock reading, or, when it is already expired then, in the last second before
    // its expiry (with a leeway of 1 at the earliest expiry).
    let now = c.now;
    let leewaySeconds = 0;
    if (expiresAt <= now) {
      const expired = new SignedLinkVerifier({ keys: onlyKey(c.kid, c.secret) }).verify(c.link,
        undefined, now);
      assert.deepEqual([expired.reason, expired.kid, expired.claimsJson],
        [Reason.EXPIRED, c.kid, null], c.name);
      [now, leewaySeconds] = expiresAt === INT64_MIN ? [expiresAt, 1] : [expiresAt - 1n, 0];
    }
    for (const expect of [
      { keyLabel: file.label },
      { expectedBaseUrl: c.base_url },
      { expectedBaseUrl: c.base_url, expectedKeyId: c.kid },
      { expectedKeyId: c.kid },
    ]) {
      const r = new SignedLinkVerifier({ ...expect, leewaySeconds,
        keys: onlyKey(c.kid, Buffer.from(c.secret)) }).verify(c.link, undefined, now);
      assert.deepEqual({ ...r }, {
        valid: true, reason: null, baseUrl: r.baseUrl, kid: c.kid, expiresAt,
        linkNonce: c.link_nonce, linkRandom: c.link_random, claimsJson: c.claims_json, cause: null,
      }, c.name);
      assert.equal(c.base_url.replace(/\/+$/, ''), r.baseUrl, c.name);
    }
  }
});

test('refused cases give their recorded reason', () => {
  assert.ok(file.invalid.length > 0);
  for (const c of file.invalid) {
    const v = new SignedLinkVerifier({
      keys: onlyKey(c.kid, c.secret), leewaySeconds: c.leeway ?? 0,
      expectedBaseUrl: c.base_url ?? null,
    });
    const r = v.verify(c.link, undefined, c.now ?? INT64_MIN);
    assert.equal(r.reason, c.reason, c.name);
  }
});
