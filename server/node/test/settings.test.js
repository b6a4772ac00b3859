'use strict';
// Settings a verifier refuses when it is made, option names included; times in seconds or as a
// Date, never milliseconds; the forms of the key lookup; the length limit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, Reason, DEFAULT_MAX_LINK_LENGTH } = require('..');
const { mint } = require('./support');

const EXP = 1767226200;
const link = mint({ secret: 'secret-1', kid: 'k1', expiresAt: BigInt(EXP) });
const keys = 'secret-1';

test('unknown option names are refused, naming the option that was meant', () => {
  for (const [options, meant] of [
    [{ keys, expectedBaseURL: 'https://links.example' }, /did you mean expectedBaseUrl\?/],
    [{ keys, expectedKeyID: 'k1' }, /did you mean expectedKeyId\?/],
    [{ keys, clock: () => 0 }, /did you mean clockSeconds\?/],
    [{ keys, leeway: 30 }, /did you mean leewaySeconds\?/],
    [{ keys, maxLength: 100 }, /did you mean maxLinkLength\?/],
    [{ secrets: new Map() }, /did you mean keys\?/],
    [{ keys, colour: 'red' }, /unknown option "colour"; the options are keys, keyLabel/],
  ]) {
    assert.throws(() => new SignedLinkVerifier(options), { name: 'TypeError', message: meant });
  }
  for (const options of [null, 'keys', [keys]]) {
    assert.throws(() => new SignedLinkVerifier(options), TypeError, String(options));
  }
});

test('settings out of range are refused when the verifier is made', () => {
  for (const [options, error] of [
    [{ keys: null }, TypeError],
    [{ keys: undefined }, TypeError],
    [{ keys: 42 }, TypeError],
    [{ keys: { k1: 'secret-1' } }, /use new Map\(Object\.entries\(obj\)\)/],
    [{ keys: [['k1', 'secret-1']] }, TypeError],
    [{ leewaySeconds: -1 }, RangeError],
    [{ leewaySeconds: 2n ** 63n }, RangeError],
    [{ leewaySeconds: 0.5 }, RangeError],
    [{ leewaySeconds: '30' }, RangeError],
    [{ maxLinkLength: 0 }, RangeError],
    [{ maxLinkLength: 1.5 }, RangeError],
    [{ maxLinkLength: 2 ** 31 }, RangeError],
    [{ maxLinkLength: '8192' }, RangeError],
    [{ keyLabel: new Uint8Array(6) }, TypeError],
    [{ keyLabel: 'lnk\ud800' }, TypeError],
    [{ keyLabel: 5 }, TypeError],
    [{ clockSeconds: 5 }, TypeError],
    [{ clockSeconds: () => Date.now() }, /looks like milliseconds/],
    [{ clockSeconds: () => new Date(NaN) }, RangeError],
    [{ clockSeconds: () => '1767225600' }, RangeError],
    [{ expectedKeyId: 5 }, TypeError],
  ]) {
    assert.throws(() => new SignedLinkVerifier({ keys, ...options }), error,
      JSON.stringify(options, (k, v) => (typeof v === 'bigint' ? String(v) : v)));
  }
  for (const options of [{ keyLabel: 'a-._~' }, { keyLabel: Buffer.from('LNK02') },
    { maxLinkLength: 2 ** 31 - 1 }, { maxLinkLength: 1n }, { expectedBaseUrl: null }]) {
    assert.doesNotThrow(() => new SignedLinkVerifier({ keys, ...options }), Object.keys(options)[0]);
  }
  const widest = new SignedLinkVerifier({ keys, leewaySeconds: 2n ** 63n - 1n });
  assert.equal(widest.verify(link, undefined, 2n ** 63n - 1n).reason, null);
  assert.throws(() => widest.verify(link, undefined, 2n ** 63n), RangeError);
});

test('times are Unix seconds (a number or a bigint) or a Date; milliseconds are refused', () => {
  const at = (now) => new SignedLinkVerifier({ keys }).verify(link, undefined, now).reason;
  for (const [now, reason] of [
    [EXP - 1, null], [EXP, Reason.EXPIRED], [BigInt(EXP), Reason.EXPIRED],
    [new Date((EXP - 1) * 1000 + 999), null], [new Date(EXP * 1000), Reason.EXPIRED],
    [-1e11, null], [2n ** 62n, Reason.EXPIRED],
  ]) {
    assert.equal(at(now), reason, String(now));
  }
  for (const now of [EXP * 1000, 1e11 + 1, -1e11 - 1, 1.5, NaN, new Date(NaN), '1767225600', null]) {
    assert.throws(() => at(now), RangeError, String(now));
  }
  for (const [clockSeconds, reason] of [
    [() => EXP - 1, null], [() => BigInt(EXP), Reason.EXPIRED],
    [() => new Date((EXP - 1) * 1000), null],
  ]) {
    assert.equal(new SignedLinkVerifier({ keys, clockSeconds }).verify(link).reason, reason);
  }
  assert.equal(new SignedLinkVerifier({ keys }).verify(link).reason, Reason.EXPIRED);
  // A clock that turns to milliseconds after the verifier was made fails each verify instead.
  let ms = false;
  const turning = new SignedLinkVerifier({ keys, clockSeconds: () => (ms ? Date.now() : EXP) });
  ms = true;
  assert.throws(() => turning.verify(link), /looks like milliseconds/);
});

test('the key lookup is a function, a Map or one secret, given when made or to verify', () => {
  const map = new Map([['k1', 'secret-1'], ['k2', 'other']]);
  for (const [lookup, reason] of [
    [(kid) => (kid === 'k1' ? 'secret-1' : null), null],
    [map, null],
    [new Map([['k2', 'secret-1']]), Reason.UNKNOWN_KEY],
    ['secret-1', null],
    [Buffer.from('secret-1'), null],
    [new Uint8Array(Buffer.from('secret-1')), null],
    ['secret-2', Reason.BAD_SIGNATURE],
    ['', Reason.UNKNOWN_KEY],
  ]) {
    assert.equal(new SignedLinkVerifier({ keys: lookup }).verify(link, undefined, 0).reason, reason);
    assert.equal(new SignedLinkVerifier().verify(link, lookup, 0).reason, reason);
  }
  // Keys given to verify take the place of the verifier's.
  assert.equal(new SignedLinkVerifier({ keys: 'wrong' }).verify(link, map, 0).reason, null);
  // No lookup anywhere, or a missing one given to verify, is a mistake of the caller's.
  assert.throws(() => new SignedLinkVerifier().verify(link), /no key lookup/);
  for (const bad of [null, 42, {}]) {
    assert.throws(() => new SignedLinkVerifier({ keys }).verify(link, bad, 0), TypeError);
  }
  assert.rejects(new SignedLinkVerifier().verifyAsync(link), /no key lookup/);
});

test('a link longer than the limit is refused unread, in UTF-8 bytes', () => {
  const asked = [];
  const lookup = (kid) => {
    asked.push(kid);
    return 'secret-1';
  };
  const long = mint({ secret: 'secret-1', kid: 'k1', baseUrl: 'https://h/' + 'a'.repeat(9000) });
  assert.equal(new SignedLinkVerifier({ keys: lookup }).verify(long, undefined, 0).reason,
    Reason.MALFORMED);
  assert.equal(new SignedLinkVerifier({ keys: lookup, maxLinkLength: long.length })
    .verify(long, undefined, 0).reason, null);
  assert.deepEqual(asked, ['k1']);
  assert.equal(DEFAULT_MAX_LINK_LENGTH, 8192);
  // At the default limit: 8192 bytes pass, 8193 do not, counting each é as 2 bytes.
  for (const [extra, reason] of [[0, null], [1, Reason.MALFORMED]]) {
    const fill = 8192 + extra - link.length - 1;  // bytes of the base URL's added path
    const sized = mint({ secret: 'secret-1', kid: 'k1',
      baseUrl: 'https://links.example/' + 'é'.repeat(fill >> 1) + 'x'.repeat(fill & 1) });
    assert.equal(Buffer.byteLength(sized), 8192 + extra);
    assert.equal(new SignedLinkVerifier({ keys }).verify(sized, undefined, 0).reason, reason);
  }
});

test('with both a base URL and a key identifier expected, the base URL is checked first', () => {
  const routed = mint({ secret: 'secret-1', kid: 'k/r/v2.x', baseUrl: 'https://b' });
  for (const [expectedBaseUrl, expectedKeyId, reason] of [
    ['https://b/', 'k/r/v2.x', null],
    ['https://b', 'x', Reason.UNKNOWN_KEY],
    ['https://b/r/v2.k', 'x', Reason.BAD_SIGNATURE],  // the pinned split is not the signed one
    ['https://c', 'x', Reason.BASE_URL_MISMATCH],
  ]) {
    const v = new SignedLinkVerifier({ keys, expectedBaseUrl, expectedKeyId });
    assert.equal(v.verify(routed, undefined, 0).reason, reason, `${expectedBaseUrl} ${expectedKeyId}`);
    assert.equal(v.expectedBaseUrl, expectedBaseUrl.replace(/\/+$/, ''));
  }
});
