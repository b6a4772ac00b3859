'use strict';
// Settings a verifier refuses, and how it uses the clock and the caller's key lookup.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, Reason } = require('..');
const { mint } = require('./support');

const EXP = 1767226200;
const link = mint({ secret: 'secret-1', kid: 'k1', expiresAt: BigInt(EXP) });

test('settings out of range are refused when the verifier is made', () => {
  for (const [options, error] of [
    [{ leewaySeconds: -1 }, RangeError],
    [{ leewaySeconds: -1n }, RangeError],
    [{ leewaySeconds: 2n ** 63n }, RangeError],
    [{ leewaySeconds: 0.5 }, RangeError],
    [{ leewaySeconds: '30' }, RangeError],
    [{ keyLabel: 'lnkv' }, TypeError],
    [{ keyLabel: 'lnkvé' }, TypeError],
    [{ keyLabel: new Uint8Array(6) }, TypeError],
    [{ keyLabel: Uint8Array.of(0x6c, 0x6e, 0x6b, 0x76, 0xb2) }, TypeError],
    [{ clock: 5 }, TypeError],
    [{ expectedBaseUrl: 'https://a\ud800' }, TypeError],
    [{ expectedKeyId: 5 }, TypeError],
  ]) {
    assert.throws(() => new SignedLinkVerifier(options), error, Object.keys(options)[0]);
  }
  const widest = new SignedLinkVerifier({ leewaySeconds: 2n ** 63n - 1n });
  assert.equal(widest.verify(link, 'secret-1', 2n ** 63n - 1n).reason, null);
  assert.throws(() => widest.verify(link, 'secret-1', 2n ** 63n), RangeError);
});

test('without an explicit time the clock decides', () => {
  for (const [now, reason] of [[EXP - 1, null], [EXP, Reason.EXPIRED], [BigInt(EXP), Reason.EXPIRED]]) {
    assert.equal(new SignedLinkVerifier({ clock: () => now }).verify(link, 'secret-1').reason, reason);
  }
  assert.equal(new SignedLinkVerifier().verify(link, 'secret-1').reason, Reason.EXPIRED);
});

test('the key lookup sees each candidate key identifier; its secret is read, never changed', () => {
  // The base URL holds the route too, so "x/r/v2.k1" is tried before "k1".
  const twoSplits = mint({ secret: 'secret-1', kid: 'k1', baseUrl: 'https://h/r/v2.x' });
  const secret = Uint8Array.from(Buffer.from('secret-1'));
  const asked = [];
  const r = new SignedLinkVerifier().verify(twoSplits, (kid) => {
    asked.push(kid);
    return secret;
  }, 0);
  assert.deepEqual([r.reason, r.baseUrl, r.keyId], [null, 'https://h/r/v2.x', 'k1']);
  assert.deepEqual(asked, ['x/r/v2.k1', 'k1']);
  assert.deepEqual(Buffer.from(secret).toString(), 'secret-1');

  const v = new SignedLinkVerifier();
  for (const [keys, reason] of [
    ['secret-1', null],
    [Buffer.from('secret-1'), null],
    ['secret-2', Reason.BAD_SIGNATURE],
    ['', Reason.UNKNOWN_KEY],
    [() => undefined, Reason.UNKNOWN_KEY],
    [null, Reason.UNKNOWN_KEY],
  ]) {
    assert.equal(v.verify(link, keys, 0).reason, reason, String(keys));
  }
  assert.throws(() => v.verify(link, () => 42, 0), TypeError);
  assert.throws(() => v.verify(link, () => { throw new Error('vault down'); }, 0), /vault down/);
  // A malformed link is refused before the lookup is asked anything.
  assert.equal(v.verify('x', () => { throw new Error('asked'); }, 0).reason, Reason.MALFORMED);
});

test('with both a base URL and a key identifier expected, the base URL is checked first', () => {
  const routed = mint({ secret: 'secret-1', kid: 'k/r/v2.x', baseUrl: 'https://b' });
  for (const [expectedBaseUrl, expectedKeyId, reason] of [
    ['https://b/', 'k/r/v2.x', null],
    ['https://b', 'x', Reason.UNKNOWN_KEY],
    ['https://b/r/v2.k', 'x', Reason.BAD_SIGNATURE],  // the pinned split is not the signed one
    ['https://c', 'x', Reason.BASE_URL_MISMATCH],
  ]) {
    const v = new SignedLinkVerifier({ expectedBaseUrl, expectedKeyId });
    assert.equal(v.verify(routed, 'secret-1', 0).reason, reason, `${expectedBaseUrl} ${expectedKeyId}`);
  }
});
