'use strict';
// What a key lookup may answer, and what becomes of everything else; lookups that wait or fail;
// the result's shape and its JSON form.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, VerifyResult, Reason } = require('..');
const { mint, readJson } = require('./support');

const link = mint({ secret: 'secret-1', kid: 'k1' });
// The base URL holds the route too, so "x/r/v2.k1" is a candidate before "k1".
const twoSplits = mint({ secret: 'secret-1', kid: 'k1', baseUrl: 'https://h/r/v2.x' });

test('a lookup answers a secret or nothing; any other answer is a lookup fault, never a key', () => {
  const v = new SignedLinkVerifier();
  for (const [answer, kind] of [
    [42, 'a number'], [0, 'a number'], [true, 'a boolean'], [false, 'a boolean'],
    [1n, 'a bigint'], [Symbol('s'), 'a symbol'], [() => 'secret-1', 'a function'],
    [{}, 'an object'], [['secret-1'], 'an array'], [new String('secret-1'), 'a String'],
    [new Uint16Array(4), 'a Uint16Array'], [new ArrayBuffer(8), 'an ArrayBuffer'],
    [new DataView(new ArrayBuffer(8)), 'a DataView'], [Promise.resolve('secret-1'), 'a Promise'],
    [Promise.reject(new Error('late')), 'a Promise'], [{ then() {} }, 'a Promise'],
    ['secret-\ud800', 'not well-formed'],
  ]) {
    const r = v.verify(link, () => answer, 0);
    assert.equal(r.reason, Reason.KEY_LOOKUP_FAILED, kind);
    assert.ok(r.cause instanceof TypeError && r.cause.message.includes(kind), r.cause.message);
    assert.deepEqual([r.valid, r.kid, r.expiresAt, r.claimsJson], [false, null, null, null]);
  }
  assert.match(v.verify(link, () => Promise.resolve('x'), 0).cause.message, /use verifyAsync/);
  // A Buffer is a Uint8Array; the view's own bytes count, not its ArrayBuffer's.
  const pooled = Buffer.from('xxsecret-1xx').subarray(2, 10);
  assert.equal(v.verify(link, () => pooled, 0).reason, null);
});

test('a lookup that throws or rejects is KEY_LOOKUP_FAILED with what it threw as the cause', async () => {
  const down = new Error('vault down');
  const v = new SignedLinkVerifier({ keys: () => { throw down; } });
  const r = v.verify(link, undefined, 0);
  assert.equal(r.reason, Reason.KEY_LOOKUP_FAILED);
  assert.equal(r.cause, down);
  assert.equal((await v.verifyAsync(link, undefined, 0)).cause, down);
  for (const keys of [async () => { throw down; }, () => Promise.reject(down)]) {
    const a = await v.verifyAsync(link, keys, 0);
    assert.deepEqual([a.reason, a.cause], [Reason.KEY_LOOKUP_FAILED, down]);
  }
  // Not an Error: the cause is what was thrown, whatever it is.
  assert.equal(v.verify(link, () => { throw 'nope'; }, 0).cause, 'nope');
  // A failure ends the check even where a later candidate holds the key.
  const firstFails = (kid) => {
    if (kid === 'x/r/v2.k1') throw down;
    return 'secret-1';
  };
  assert.equal(v.verify(twoSplits, firstFails, 0).reason, Reason.KEY_LOOKUP_FAILED);
  // A malformed link is refused before the lookup is asked anything.
  assert.equal(v.verify('x', undefined, 0).reason, Reason.MALFORMED);
});

test('verifyAsync waits for each answer in turn, one lookup at a time, in candidate order', async () => {
  const asked = [];
  let running = 0;
  let most = 0;
  const slow = async (kid) => {
    asked.push(kid);
    most = Math.max(most, ++running);
    await new Promise((resolve) => setTimeout(resolve, 5));
    running--;
    return kid === 'k1' ? Buffer.from('secret-1') : null;
  };
  const v = new SignedLinkVerifier({ keys: slow });
  const [a, b] = await Promise.all([v.verifyAsync(twoSplits, undefined, 0),
    v.verifyAsync(link, undefined, 0)]);
  assert.deepEqual([a.reason, a.baseUrl, a.kid, b.reason], [null, 'https://h/r/v2.x', 'k1', null]);
  // Two checks ran at once, so the lookup saw two calls at a time, never two from one check.
  assert.deepEqual(asked, ['x/r/v2.k1', 'k1', 'k1']);
  assert.equal(most, 2);
  const sequential = await v.verifyAsync(twoSplits, undefined, 0);
  assert.equal(sequential.reason, null);
  // A thenable that is not a Promise is waited for too.
  const thenable = { then: (resolve) => resolve('secret-1') };
  assert.equal((await v.verifyAsync(link, () => thenable, 0)).reason, null);
});

test('the secret is read, never changed', () => {
  const secret = Uint8Array.from(Buffer.from('secret-1'));
  const asked = [];
  const r = new SignedLinkVerifier().verify(twoSplits, (kid) => {
    asked.push(kid);
    return secret;
  }, 0);
  assert.deepEqual([r.reason, r.baseUrl, r.kid], [null, 'https://h/r/v2.x', 'k1']);
  assert.deepEqual(asked, ['x/r/v2.k1', 'k1']);
  assert.equal(Buffer.from(secret).toString(), 'secret-1');
});

test('results: fields by outcome, claims parsed, and a JSON form with the exact expiry', () => {
  const saturated = readJson('vectors', 'links.json').cases
    .find((c) => c.expires_at === 2n ** 63n - 1n);
  const v = new SignedLinkVerifier({ keys: saturated.secret });
  const r = v.verify(saturated.link, undefined, saturated.now);
  assert.ok(r instanceof VerifyResult && Object.isFrozen(r));
  assert.deepEqual([r.valid, r.reason, r.cause, r.keyId], [true, null, null, r.kid]);
  assert.deepEqual(r.claims, JSON.parse(saturated.claims_json));
  assert.equal(r.claims, r.claims);  // parsed once
  const json = JSON.parse(JSON.stringify(r));
  assert.deepEqual(json, {
    valid: true, reason: null, kid: saturated.kid, baseUrl: r.baseUrl,
    expiresAt: '9223372036854775807', linkNonce: saturated.link_nonce,
    linkRandom: saturated.link_random, claimsJson: saturated.claims_json, claims: r.claims,
  });

  const expired = new SignedLinkVerifier({ keys: 'secret-1' }).verify(link, undefined, 2n ** 62n);
  assert.deepEqual(JSON.parse(JSON.stringify(expired)), {
    valid: false, reason: 'EXPIRED', kid: 'k1', baseUrl: 'https://links.example',
    expiresAt: '1767226200', linkNonce: expired.linkNonce, linkRandom: expired.linkRandom,
    claimsJson: null, claims: null,
  });
  assert.equal(expired.linkNonce.length, 16);
  // The cause is the lookup's own and is left out of the JSON form.
  const failed = v.verify(link, () => { throw new Error('token=abc'); }, 0);
  assert.equal(JSON.stringify(failed).includes('abc'), false);
  assert.equal(JSON.parse(JSON.stringify(failed)).reason, 'KEY_LOOKUP_FAILED');
  assert.equal(String(v.verify('x', undefined, 0)), 'MALFORMED');
});
