'use strict';
// Links of about 1 MB built to make a careless reader quadratic: a flood of "/r/v2." before the
// key identifier (in the base URL or inside a signed key identifier), a flood of dots, the most
// candidate splits each followed by a long key identifier, a long signed payload. Each is checked
// with nothing expected, with an expected key identifier and with an expected base URL, under a
// length limit set above their size. The bound is generous: the whole set takes 0.15 to 0.3 s on
// one core; a quadratic reader takes minutes. Under the default limit each is refused unread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, Reason } = require('..');
const { mint } = require('./support');

const MB = 1 << 20;
const BOUND_MS = 10000;
const ROUTE = '/r/v2.';
const secret = 'secret-1';
const floodKid = ROUTE.repeat(MB / ROUTE.length);
const signedTail = mint({ secret, kid: 'k1' }).slice('https://links.example/r/v2.k1'.length);

const cases = [
  // [name, link, verdict with nothing expected, with the key id "k1", with the base URL]
  ['route flood in the base URL', floodKid + 'k1' + signedTail,
    Reason.MALFORMED, null, Reason.BASE_URL_MISMATCH],
  ['route flood in a signed key identifier', mint({ secret, kid: floodKid }),
    Reason.MALFORMED, Reason.UNKNOWN_KEY, null],
  ['dots in the key identifier', `https://links.example/r/v2.${'.'.repeat(MB)}k1${signedTail}`,
    Reason.BAD_SIGNATURE, Reason.UNKNOWN_KEY, Reason.BAD_SIGNATURE],
  ['only dots', '.'.repeat(MB), Reason.MALFORMED, Reason.MALFORMED, Reason.MALFORMED],
  ['eight candidates, each before a long key identifier',
    `https://links.example${ROUTE.repeat(8)}${'a'.repeat(MB)}${signedTail}`,
    Reason.BAD_SIGNATURE, Reason.UNKNOWN_KEY, Reason.BAD_SIGNATURE],
  ['long signed payload', mint({ secret, kid: 'k1', claims: Buffer.alloc(3 * MB / 4, 'a') }),
    null, null, null],
];

test('1 MB adversarial links are read in linear time', () => {
  const limits = { keys: secret, maxLinkLength: 4 * MB };
  const verifiers = [
    new SignedLinkVerifier(limits),
    new SignedLinkVerifier({ ...limits, expectedKeyId: 'k1' }),
    new SignedLinkVerifier({ ...limits, expectedBaseUrl: 'https://links.example' }),
  ];
  const byDefault = new SignedLinkVerifier({ keys: () => assert.fail('looked up') });
  const started = process.hrtime.bigint();
  for (const [name, link, ...verdicts] of cases) {
    assert.ok(link.length >= MB && Buffer.byteLength(link) < 4 * MB, name);
    verifiers.forEach((v, i) => assert.equal(v.verify(link, undefined, 0).reason, verdicts[i],
      name));
    assert.equal(byDefault.verify(link, undefined, 0).reason, Reason.MALFORMED, name);
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  assert.ok(ms < BOUND_MS, `took ${ms} ms`);
});
