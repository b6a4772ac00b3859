'use strict';
// The shared corpus: every mutated link gives exactly the recorded verdict under every setting
// and, for a valid link, the recorded fields; the settings every verifier refuses or accepts when
// it is made; and key lookups answering every kind of value, through verify and verifyAsync.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SignedLinkVerifier } = require('..');
const { readJson } = require('./support');

const corpus = readJson('vectors', 'corpus.json');

// utf16 gives the text a JavaScript verifier receives for big-endian UTF-16 units in hex: the
// corpus's form of texts whose bytes are not UTF-8.
function utf16(hex) {
  return String.fromCharCode(...hex.match(/.{4}/g).map((h) => parseInt(h, 16)));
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
    const link = c.link !== undefined ? c.link : utf16(c.link_utf16_hex);
    const base = { keys: lookups[Number(c.keys)], keyLabel: corpus.label,
      leewaySeconds: BigInt(c.leeway) };
    const settings = {
      none: base,
      kid: { ...base, expectedKeyId: c.expected_kid },
      base: { ...base, expectedBaseUrl: c.expected_base_url },
    };
    for (const [setting, options] of Object.entries(settings)) {
      const r = new SignedLinkVerifier(options).verify(link, undefined, BigInt(c.now));
      const want = c.verdicts[setting];
      const got = r.reason ?? 'VALID';
      if (got !== want) {
        failures.push(`${c.name} [${setting}]: got ${got}, want ${want}`);
      } else if (got === 'VALID') {
        const o = c.opened;
        const fields = [r.baseUrl, r.kid, String(r.expiresAt), r.linkNonce, r.linkRandom,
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

// settingsOf gives the options of a settings_errors or settings_ok entry; keys may be overridden.
function settingsOf(e) {
  const o = { keys: 'secret-1' };
  if (e.key_label !== undefined) o.keyLabel = e.key_label;
  if (e.key_label_hex !== undefined) o.keyLabel = Buffer.from(e.key_label_hex, 'hex');
  if (e.leeway !== undefined) o.leewaySeconds = BigInt(e.leeway);
  if (e.max_link_len !== undefined) o.maxLinkLength = Number(e.max_link_len);
  if (e.expected_kid !== undefined) o.expectedKeyId = e.expected_kid;
  if (e.expected_kid_utf16_hex !== undefined) o.expectedKeyId = utf16(e.expected_kid_utf16_hex);
  if (e.expected_base_url !== undefined) o.expectedBaseUrl = e.expected_base_url;
  if (e.expected_base_url_utf16_hex !== undefined) {
    o.expectedBaseUrl = utf16(e.expected_base_url_utf16_hex);
  }
  if (e.missing_lookup) o.keys = null;
  return o;
}

const USED = new Set(['name', 'key_label', 'key_label_hex', 'leeway', 'max_link_len',
  'expected_kid', 'expected_kid_hex', 'expected_kid_utf16_hex', 'expected_base_url',
  'expected_base_url_hex', 'expected_base_url_utf16_hex', 'missing_lookup']);

test('the corpus settings are refused or accepted when the verifier is made', () => {
  assert.ok(corpus.settings_errors.length > 0 && corpus.settings_ok.length > 0);
  for (const e of [...corpus.settings_errors, ...corpus.settings_ok]) {
    assert.deepEqual(Object.keys(e).filter((k) => !USED.has(k)), [], e.name);
  }
  for (const e of corpus.settings_errors) {
    // A settings error is a TypeError or a RangeError, never a verdict.
    assert.throws(() => new SignedLinkVerifier(settingsOf(e)),
      (err) => err instanceof TypeError || err instanceof RangeError, e.name);
  }
  for (const e of corpus.settings_ok) {
    assert.doesNotThrow(() => new SignedLinkVerifier(settingsOf(e)), e.name);
  }
});

// answerOf gives what a lookup returns for one corpus ANSWER; "fails" throws.
function answerOf(a) {
  switch (a.kind) {
    case 'secret': return Buffer.from(a.hex, 'hex');
    case 'text': return a.text;
    case 'none': return null;
    case 'empty': return new Uint8Array(0);
    case 'fails': throw new Error('the key store is down');
    case 'int': return Number(a.value);  // decimal texts in the file
    case 'bool': return a.value;
    case 'float': return Number(a.value);
    case 'object': return { secret: 'secret-1' };
    case 'list': return [1, 2, 3];
    default: throw new assert.AssertionError({ message: `unknown answer kind ${a.kind}` });
  }
}

// Each lookup case runs through verify with a plain lookup, and through verifyAsync with one
// that answers at once and with one that answers by a Promise (a rejection for "fails").
const FORMS = {
  'verify': (v, link, lookup, now) => v.verify(link, lookup, now),
  'verifyAsync': (v, link, lookup, now) => v.verifyAsync(link, lookup, now),
  'verifyAsync, Promise answers': (v, link, lookup, now) => v.verifyAsync(link,
    (kid) => new Promise((resolve) => setImmediate(resolve)).then(() => lookup(kid)), now),
};

test('the corpus lookup cases give their reason, asking the lookup what they list', async () => {
  assert.ok(corpus.lookup_cases.length > 0);
  const failures = [];
  for (const c of corpus.lookup_cases) {
    const options = { keys: 'unused', leewaySeconds: BigInt(c.leeway) };
    if (c.expected_kid !== undefined) options.expectedKeyId = c.expected_kid;
    if (c.expected_base_url !== undefined) options.expectedBaseUrl = c.expected_base_url;
    if (c.max_link_len !== undefined) options.maxLinkLength = Number(c.max_link_len);
    const v = new SignedLinkVerifier(options);
    for (const [form, run] of Object.entries(FORMS)) {
      const calls = [];
      const lookup = (kid) => {
        calls.push(kid);
        return Object.hasOwn(c.lookup, kid) ? answerOf(c.lookup[kid]) : null;
      };
      const r = await run(v, c.link, lookup, BigInt(c.now));
      const got = r.reason ?? 'VALID';
      if (got !== c.reason) failures.push(`${c.name} [${form}]: got ${got}, want ${c.reason}`);
      if (c.calls !== undefined && JSON.stringify(calls) !== JSON.stringify(c.calls)) {
        failures.push(`${c.name} [${form}]: asked ${JSON.stringify(calls)}`);
      }
      if (got === 'KEY_LOOKUP_FAILED' && !(r.cause instanceof Error)) {
        failures.push(`${c.name} [${form}]: no cause`);
      }
    }
  }
  assert.deepEqual(failures, []);
});
