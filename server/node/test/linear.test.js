'use strict';
// Links of about 1 MB built to make a careless reader quadratic: a flood of "/r/v2." before the
// key identifier (in the base URL or inside a signed key identifier), a flood of dots, the most
// candidate splits each followed by a long key identifier, a long signed payload. Each is checked
// with nothing expected, with an expected key identifier and with an expected base URL, under a
// length limit set above their size, and timed against the same shape 16 times shorter: linear
// work takes about 16 times as long, a quadratic step 256 times. Under the default limit each is
// refused unread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier, Reason } = require('..');
const { mint } = require('./support');

const MB = 1 << 20;
const SHORTER = 16;
// The bound on (time at 1 MB) / (time at 64 KB). Each time is the least processor time of the
// process (user and system, so the time other processes ran is not counted) over five verifies,
// run alternately with the shorter link's. Measured on two cores with three other busy
// processes: 1 where the verifier reads a bounded part of the link, 12 to 18 where it reads all
// of it, 25 for eight HMACs over 1 MB (texts that large live in the heap's large-object space,
// which costs more per byte); a re-check of the text before every 4 KB gave 60 to 190.
const RATIO_BOUND = 4 * SHORTER;
const ROUTE = '/r/v2.';
const secret = 'secret-1';
const signedTail = mint({ secret, kid: 'k1' }).slice('https://links.example/r/v2.k1'.length);
const flood = (n) => ROUTE.repeat(n / ROUTE.length);

const cases = [
  // [name, the link of about n bytes, verdict with nothing expected, with the key id "k1", with
  // the base URL]
  ['route flood in the base URL', (n) => flood(n) + 'k1' + signedTail,
    Reason.MALFORMED, null, Reason.BASE_URL_MISMATCH],
  ['route flood in a signed key identifier', (n) => mint({ secret, kid: flood(n) }),
    Reason.MALFORMED, Reason.UNKNOWN_KEY, null],
  ['dots in the key identifier', (n) => `https://links.example/r/v2.${'.'.repeat(n)}k1${signedTail}`,
    Reason.BAD_SIGNATURE, Reason.UNKNOWN_KEY, Reason.BAD_SIGNATURE],
  ['only dots', (n) => '.'.repeat(n), Reason.MALFORMED, Reason.MALFORMED, Reason.MALFORMED],
  ['eight candidates, each before a long key identifier',
    (n) => `https://links.example${ROUTE.repeat(8)}${'a'.repeat(n)}${signedTail}`,
    Reason.BAD_SIGNATURE, Reason.UNKNOWN_KEY, Reason.BAD_SIGNATURE],
  ['long signed payload', (n) => mint({ secret, kid: 'k1', claims: Buffer.alloc(3 * n / 4, 'a') }),
    null, null, null],
];

// cpuMicros is the processor time the process has used so far, in microseconds.
function cpuMicros() {
  const { user, system } = process.cpuUsage();
  return user + system;
}

// leastTimes verifies each link five times, alternately, and gives the least time of each.
function leastTimes(verifier, links) {
  const least = links.map(() => Infinity);
  for (let run = 0; run < 5; run++) {
    links.forEach((link, i) => {
      const started = cpuMicros();
      verifier.verify(link, undefined, 0);
      least[i] = Math.min(least[i], cpuMicros() - started);
    });
  }
  return least;
}

test('1 MB adversarial links are read in linear time', () => {
  const limits = { keys: secret, maxLinkLength: 4 * MB };
  const verifiers = [
    new SignedLinkVerifier(limits),
    new SignedLinkVerifier({ ...limits, expectedKeyId: 'k1' }),
    new SignedLinkVerifier({ ...limits, expectedBaseUrl: 'https://links.example' }),
  ];
  const byDefault = new SignedLinkVerifier({ keys: () => assert.fail('looked up') });
  for (const [name, make, ...verdicts] of cases) {
    const big = make(MB);
    const small = make(MB / SHORTER);
    assert.ok(big.length >= MB && Buffer.byteLength(big) < 4 * MB, name);
    verifiers.forEach((v, i) => {
      for (const link of [small, big]) {
        assert.equal(v.verify(link, undefined, 0).reason, verdicts[i], name);
      }
      const [smallMicros, bigMicros] = leastTimes(v, [small, big]);
      assert.ok(bigMicros < RATIO_BOUND * Math.max(smallMicros, 1),
        `${name}, setting ${i}: ${big.length} characters took ${bigMicros} µs, ` +
        `${small.length} took ${smallMicros} µs`);
    });
    assert.equal(byDefault.verify(big, undefined, 0).reason, Reason.MALFORMED, name);
  }
});
