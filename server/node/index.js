'use strict';
// Checks signed links on a server and opens their sealed claims, with node:crypto's HMAC-SHA-256
// (RFC 2104) and AES-256-GCM (NIST SP 800-38D), and a SHA-256 (FIPS 180-4) in JavaScript for the
// key derivation.
//
// A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is
// the first 16 bytes of HMAC-SHA-256, keyed by the secret's bytes, over
// "v2.<kid>.<exp>.<nonce>.<random>.<payload>"; the payload is the base64url text of a 12-byte
// nonce, the AES-256-GCM ciphertext of the claims JSON and its 16-byte tag, sealed without
// associated data under SHA-256(secret || key label || kid). The base URL and the route are not
// signed. docs/verifying-links.md holds the reading rules this file follows.

const crypto = require('node:crypto');
const { isDate, isMap, isPromise, isUint8Array } = require('node:util').types;
const { describe, isWellFormed, checkOptionNames } = require('./check');
// The key derivation hashes in JavaScript; sha256.js says why.
const { deriveKey } = require('./sha256');

const Reason = Object.freeze({
  MALFORMED: 'MALFORMED',
  BASE_URL_MISMATCH: 'BASE_URL_MISMATCH',
  UNKNOWN_KEY: 'UNKNOWN_KEY',
  KEY_LOOKUP_FAILED: 'KEY_LOOKUP_FAILED',
  BAD_SIGNATURE: 'BAD_SIGNATURE',
  EXPIRED: 'EXPIRED',
  CANNOT_OPEN: 'CANNOT_OPEN',
});

// At most this many "/r/v2." splits are tried when neither base URL nor key id is expected.
const MAX_CANDIDATES = 8;
// Links longer than this many UTF-8 bytes are refused unread unless the verifier is set otherwise.
const DEFAULT_MAX_LINK_LENGTH = 8192;
const MAX_LINK_LENGTH_LIMIT = 2 ** 31 - 1;
// A number of seconds beyond this (the year 5138) is taken for milliseconds and refused.
const SECONDS_BOUND = 1e11;

const ROUTE = '/r/v2.';
const NONCE_CHARS = 16;
const RANDOM_CHARS = 24;
const SIGNATURE_CHARS = 22;
const SIGNATURE_BYTES = 16;
const SEAL_NONCE_BYTES = 12;
const TAG_BYTES = 16;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const BASE64URL = /^[A-Za-z0-9_-]*$/;
const EXPIRY = /^-?(0|[1-9][0-9]{0,18})$/;
const LABEL_BYTE = /^[A-Za-z0-9\-._~]$/;
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// Working buffers for one candidate's check, which runs without waiting, so one set serves every
// call. Each is over an ArrayBuffer of its own (sha256.js says why) and zeroed after each use.
const SECRET_SCRATCH = Buffer.from(new ArrayBuffer(256));
const AES_KEY = Buffer.from(new ArrayBuffer(32));

// VerifyResult is the outcome of one check: the link's fields and claims, or why it was refused.
// Its fields are fixed when it is made; see index.d.ts for which are set with which reason.
class VerifyResult {
  #claims;

  constructor(reason, fields, claimsJson, cause) {
    // valid is true when the link verified, has not expired and its claims opened.
    this.valid = reason === null;
    // reason is null when the link is valid, else one of Reason.
    this.reason = reason;
    // kid is the signed key identifier; null unless the signature verified.
    this.kid = fields === null ? null : fields.kid;
    // baseUrl is the text before "/r/v2."; it is not signed. Null unless the signature verified.
    this.baseUrl = fields === null ? null : fields.baseUrl;
    // expiresAt is the signed expiry in Unix seconds, a bigint; null unless the signature verified.
    this.expiresAt = fields === null ? null : fields.expiresAt;
    // linkNonce and linkRandom are the 16- and 24-character fields; null unless signed.
    this.linkNonce = fields === null ? null : fields.nonce;
    this.linkRandom = fields === null ? null : fields.random;
    // claimsJson is the opened claims JSON exactly as sealed; null unless valid.
    this.claimsJson = claimsJson;
    // cause is what the key lookup threw or returned, for KEY_LOOKUP_FAILED; null otherwise.
    this.cause = cause;
    this.#claims = undefined;
    Object.freeze(this);
  }

  // claims is claimsJson parsed, made on first use (null unless valid, or if it is not JSON).
  // Numbers beyond 2^53 lose precision in JavaScript: the exact expiry is expiresAt.
  get claims() {
    if (this.#claims === undefined) {
      this.#claims = null;
      if (this.claimsJson !== null) {
        try {
          this.#claims = JSON.parse(this.claimsJson);
        } catch {
          // Not JSON: a link the library would not mint, signed by the secret's holder.
        }
      }
    }
    return this.#claims;
  }

  // keyId is the former name of kid.
  get keyId() {
    return this.kid;
  }

  // toJSON gives the fields for JSON.stringify, with expiresAt as a decimal string (a bigint has
  // no JSON form and a number would round it). The cause is left out: it may say anything.
  toJSON() {
    return {
      valid: this.valid, reason: this.reason, kid: this.kid, baseUrl: this.baseUrl,
      expiresAt: this.expiresAt === null ? null : this.expiresAt.toString(),
      linkNonce: this.linkNonce, linkRandom: this.linkRandom, claimsJson: this.claimsJson,
      claims: this.claims,
    };
  }

  toString() {
    return this.valid ? `VALID kid=${this.kid} exp=${this.expiresAt}` : this.reason;
  }
}

const REFUSALS = Object.fromEntries(Object.values(Reason)
  .filter((r) => r !== Reason.KEY_LOOKUP_FAILED)
  .map((r) => [r, new VerifyResult(r, null, null, null)]));

function refused(reason) {
  return REFUSALS[reason];
}

function lookupFailed(cause) {
  return new VerifyResult(Reason.KEY_LOOKUP_FAILED, null, null, cause);
}

// asInt64 reads a leeway or a time given as a safe integer number or a bigint.
function asInt64(value, what) {
  if (typeof value === 'number' && Number.isSafeInteger(value)) return BigInt(value);
  if (typeof value === 'bigint' && value >= INT64_MIN && value <= INT64_MAX) return value;
  throw new RangeError(`${what} is an integer number of seconds in the signed 64-bit range ` +
    `(a number or a bigint), not ${describe(value)}`);
}

// asSeconds reads a time: a Date, a bigint of Unix seconds, or a number of Unix seconds of at most
// 1e11 in size; a larger number is a time in milliseconds, which is refused rather than misread.
function asSeconds(value, what) {
  if (isDate(value)) {
    const ms = value.getTime();
    if (Number.isNaN(ms)) throw new RangeError(`${what} is an invalid Date`);
    return BigInt(Math.floor(ms / 1000));
  }
  if (typeof value === 'number' && Number.isSafeInteger(value) && Math.abs(value) > SECONDS_BOUND) {
    throw new RangeError(`${what} is ${value}, which looks like milliseconds: give Unix ` +
      'seconds, a Date, or a bigint for seconds beyond 1e11');
  }
  return asInt64(value, what);
}

// isBase64Url says whether text is strict unpadded base64url. Node's own decoder skips unknown
// characters and padding, so the form is checked first: the alphabet, a length that is not 1
// more than a multiple of 4, and zero unused trailing bits.
function isBase64Url(text) {
  const rem = text.length % 4;
  if (rem === 1 || !BASE64URL.test(text)) return false;
  if (rem !== 0) {
    const last = ALPHABET.indexOf(text[text.length - 1]);
    if ((last & (rem === 2 ? 0x0f : 0x03)) !== 0) return false;
  }
  return true;
}

// readFields cuts the link at its last five dots and checks each field's form, or returns null.
function readFields(link) {
  const d4 = link.lastIndexOf('.');
  const d3 = d4 > 0 ? link.lastIndexOf('.', d4 - 1) : -1;
  const d2 = d3 > 0 ? link.lastIndexOf('.', d3 - 1) : -1;
  const d1 = d2 > 0 ? link.lastIndexOf('.', d2 - 1) : -1;
  const d0 = d1 > 0 ? link.lastIndexOf('.', d1 - 1) : -1;
  if (d0 < 0) return null;
  if (d2 - d1 !== NONCE_CHARS + 1 || d3 - d2 !== RANDOM_CHARS + 1 ||
      d4 - d3 !== SIGNATURE_CHARS + 1) {
    return null;
  }
  const expText = link.slice(d0 + 1, d1);
  const nonce = link.slice(d1 + 1, d2);
  const random = link.slice(d2 + 1, d3);
  const signatureText = link.slice(d3 + 1, d4);
  const payloadText = link.slice(d4 + 1);
  if (!EXPIRY.test(expText) || expText === '-0') return null;
  const expiresAt = BigInt(expText);
  if (expiresAt < INT64_MIN || expiresAt > INT64_MAX) return null;
  if (!isBase64Url(nonce) || !isBase64Url(random) || !isBase64Url(signatureText) ||
      !isBase64Url(payloadText) || payloadText.length < 38) {  // 38 characters: 28 bytes
    return null;
  }
  return {
    link, prefixEnd: d0, signatureEnd: d3, expiresAt, nonce, random,
    signature: Buffer.from(signatureText, 'base64url'), payloadAt: d4 + 1, splits: null,
  };
}

// secretOf gives the secret a lookup answered, copied into a buffer for the caller to wipe; null
// for no secret (null, undefined or empty); or an Error saying why the answer is not a secret.
// The caller's array is only ever read from JavaScript: the engine keeps a small typed array made
// by length on its own heap and moves it out when native code first reads it, leaving the old
// bytes behind; so node:crypto gets the copy.
function secretOf(answer) {
  if (answer === null || answer === undefined) return null;
  let length;
  if (typeof answer === 'string') {
    if (!isWellFormed(answer)) {
      return new TypeError('the key lookup returned a string that is not well-formed Unicode');
    }
    length = Buffer.byteLength(answer, 'utf8');
  } else if (isUint8Array(answer)) {
    length = answer.length;
  } else if (isPromise(answer)) {
    answer.then(undefined, () => {});  // refused here; a rejection later must not end the process
    return new TypeError('the key lookup returned a Promise: use verifyAsync');
  } else {
    return new TypeError(`the key lookup returned ${describe(answer)}; ` +
      'a secret is a string, a Uint8Array, null or undefined');
  }
  if (length === 0) return null;
  const copy = length <= SECRET_SCRATCH.length ? SECRET_SCRATCH.subarray(0, length)
    : Buffer.from(new ArrayBuffer(length));
  if (typeof answer === 'string') copy.write(answer, 0, length, 'utf8');
  else copy.set(answer);
  return copy;
}

// asLookup turns the keys setting into a function from key identifier to the lookup's answer.
function asLookup(keys, what) {
  if (typeof keys === 'function') return keys;
  if (isMap(keys)) return (kid) => keys.get(kid);
  if (typeof keys === 'string' || isUint8Array(keys)) return () => keys;
  if (keys === null || keys === undefined) {
    throw new TypeError(`${what} is missing: give a function from key identifier to secret, ` +
      'a Map, or one secret for every key identifier');
  }
  throw new TypeError(`${what} is a function from key identifier to secret, a Map, or one ` +
    `secret (a string or a Uint8Array), not ${describe(keys)}` +
    (typeof keys === 'object' ? '; for a plain object use new Map(Object.entries(obj))' : ''));
}

function labelBytes(label) {
  const bytes = typeof label === 'string' ? Buffer.from(label, 'utf8') : label;
  if (!isUint8Array(bytes) || bytes.length !== 5 ||
      !Array.from(bytes).every((b) => LABEL_BYTE.test(String.fromCharCode(b)))) {
    throw new TypeError('the key label (keyLabel) is 5 bytes, each an ASCII letter, digit, ' +
      '"-", ".", "_" or "~"');
  }
  return Buffer.from(bytes);
}

function asMaxLength(value) {
  const n = typeof value === 'bigint' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isInteger(n) || n < 1 || n > MAX_LINK_LENGTH_LIMIT) {
    throw new RangeError(`maxLinkLength is an integer from 1 to ${MAX_LINK_LENGTH_LIMIT}`);
  }
  return n;
}

const OPTIONS = ['keys', 'keyLabel', 'leewaySeconds', 'maxLinkLength', 'clockSeconds',
  'expectedBaseUrl', 'expectedKeyId'];
// Names a caller may reach for, and the option each means.
const ALIASES = {
  clock: 'clockSeconds', now: 'clockSeconds', nowSeconds: 'clockSeconds', leeway: 'leewaySeconds',
  label: 'keyLabel', expectedKid: 'expectedKeyId', baseUrl: 'expectedBaseUrl',
  maxLength: 'maxLinkLength', maxLinkLen: 'maxLinkLength', secrets: 'keys', resolver: 'keys',
  keyLookup: 'keys', lookup: 'keys',
};

// SignedLinkVerifier checks links against immutable settings; one instance may be shared.
class SignedLinkVerifier {
  #lookup;
  #label;
  #leeway;
  #maxLength;
  #clock;
  #expectedBaseUrl;
  #expectedKeyId;

  // options: keys (the key lookup: a function from the link's unverified key identifier to its
  // secret, which may return a Promise for verifyAsync; a Map; or one secret for every key
  // identifier), keyLabel (5 bytes of letters, digits, "-._~"; default "lnkv2"), leewaySeconds
  // (how long after its expiry a link is still accepted, never negative; default 0),
  // maxLinkLength (longer links are MALFORMED, unread; default 8192 UTF-8 bytes), clockSeconds (a
  // function giving the time as Unix seconds or a Date; default the system clock), expectedBaseUrl
  // (links that do not start with it and "/r/v2." are refused; trailing "/" removed),
  // expectedKeyId (links for any other key identifier are refused with UNKNOWN_KEY). Unknown names
  // and values out of range throw TypeError or RangeError here.
  constructor(options = {}) {
    checkOptionNames(options, OPTIONS, ALIASES, 'SignedLinkVerifier options');
    const {
      keyLabel = 'lnkv2', leewaySeconds = 0, maxLinkLength = DEFAULT_MAX_LINK_LENGTH,
      clockSeconds = systemClock, expectedBaseUrl = null, expectedKeyId = null,
    } = options;
    // Without keys here, each call to verify brings its own; keys given as null or undefined are
    // a lookup that is missing.
    this.#lookup = Object.hasOwn(options, 'keys') ? asLookup(options.keys, 'keys') : null;
    this.#label = labelBytes(keyLabel);
    this.#leeway = asInt64(leewaySeconds, 'leewaySeconds');
    if (this.#leeway < 0n) throw new RangeError('leewaySeconds is not negative');
    this.#maxLength = asMaxLength(maxLinkLength);
    if (typeof clockSeconds !== 'function') {
      throw new TypeError('clockSeconds is a function giving Unix seconds or a Date');
    }
    asSeconds(clockSeconds(), 'the time from clockSeconds');  // a millisecond clock fails here
    this.#clock = clockSeconds;
    for (const [name, value] of [['expectedBaseUrl', expectedBaseUrl],
      ['expectedKeyId', expectedKeyId]]) {
      if (value !== null && (typeof value !== 'string' || !isWellFormed(value))) {
        throw new TypeError(`${name} is a well-formed string or null`);
      }
    }
    this.#expectedBaseUrl = expectedBaseUrl === null ? null : stripTrailingSlashes(expectedBaseUrl);
    this.#expectedKeyId = expectedKeyId;
    Object.freeze(this);
  }

  // expectedBaseUrl is the expected base URL without its trailing "/", or null.
  get expectedBaseUrl() {
    return this.#expectedBaseUrl;
  }

  // verify checks link at nowSeconds (Unix seconds as a number or bigint, or a Date; default the
  // clock's time) with the verifier's keys, or with keys given here (same forms as the option).
  // The lookup runs at most once per candidate key identifier, left to right; it is answered by a
  // secret (a string, taken as UTF-8, or bytes), or null or undefined when it has none. It may
  // throw; a throw, or an answer of any other kind (a Promise included: see verifyAsync), gives
  // KEY_LOOKUP_FAILED with the cause. The verifier reads the secret and never changes or keeps it.
  // No input link makes verify throw.
  verify(link, keys, nowSeconds) {
    const lookup = this.#lookupFor(keys);
    const at = this.#now(nowSeconds);
    const f = this.#read(link);
    if (typeof f === 'string') return refused(f);
    let sawSecret = false;
    for (const split of f.splits) {
      const kid = link.slice(split + ROUTE.length, f.prefixEnd);
      let secret;
      try {
        secret = secretOf(lookup(kid));
      } catch (e) {
        return lookupFailed(e);
      }
      if (secret instanceof Error) return lookupFailed(secret);
      if (secret === null) continue;  // never minted under
      sawSecret = true;
      const r = this.#check(f, split, kid, secret, at);
      if (r !== null) return r;
    }
    return refused(sawSecret ? Reason.BAD_SIGNATURE : Reason.UNKNOWN_KEY);
  }

  // verifyAsync is verify for a key lookup that may return a Promise (or any thenable) of its
  // answer; the lookups run one after another, never at once. It resolves to the result; it
  // rejects only for settings (keys or time) that verify would throw for.
  async verifyAsync(link, keys, nowSeconds) {
    const lookup = this.#lookupFor(keys);
    const at = this.#now(nowSeconds);
    const f = this.#read(link);
    if (typeof f === 'string') return refused(f);
    let sawSecret = false;
    for (const split of f.splits) {
      const kid = link.slice(split + ROUTE.length, f.prefixEnd);
      let answer;
      try {
        answer = lookup(kid);
        if (answer !== null && typeof answer === 'object' && typeof answer.then === 'function') {
          answer = await answer;
        }
      } catch (e) {
        return lookupFailed(e);
      }
      // Nothing waits from here to the end of the check, so the working buffers stay ours.
      const secret = secretOf(answer);
      if (secret instanceof Error) return lookupFailed(secret);
      if (secret === null) continue;
      sawSecret = true;
      const r = this.#check(f, split, kid, secret, at);
      if (r !== null) return r;
    }
    return refused(sawSecret ? Reason.BAD_SIGNATURE : Reason.UNKNOWN_KEY);
  }

  #lookupFor(keys) {
    if (keys !== undefined) return asLookup(keys, 'the keys given to verify');
    if (this.#lookup === null) {
      throw new TypeError('no key lookup: give keys when the verifier is made, or to verify');
    }
    return this.#lookup;
  }

  #now(nowSeconds) {
    return nowSeconds === undefined ? asSeconds(this.#clock(), 'the time from clockSeconds')
      : asSeconds(nowSeconds, 'nowSeconds');
  }

  // #read checks everything that needs no key: the length, the text, the fields' forms and the
  // route, and finds the candidate splits. It gives the fields or the reason for refusing.
  #read(link) {
    if (typeof link !== 'string') return Reason.MALFORMED;
    // A UTF-16 unit is at least one UTF-8 byte, so a link of more units than the limit is too long.
    if (link.length > this.#maxLength) return Reason.MALFORMED;
    if (3 * link.length > this.#maxLength && Buffer.byteLength(link, 'utf8') > this.#maxLength) {
      return Reason.MALFORMED;
    }
    if (!isWellFormed(link)) return Reason.MALFORMED;
    const f = readFields(link);
    if (f === null) return Reason.MALFORMED;
    const splits = this.#candidateSplits(link, f.prefixEnd);
    if (typeof splits === 'string') return splits;
    f.splits = splits;
    return f;
  }

  // #check verifies the signature of candidate split under secret, which it wipes, and gives the
  // result, or null when the signature does not match.
  #check(f, split, kid, secret, at) {
    const link = f.link;
    try {
      // The signed text is the link from the key identifier on, less the signature field.
      const mac = crypto.createHmac('sha256', secret);
      mac.update('v2.' + link.slice(split + ROUTE.length, f.signatureEnd) +
        link.slice(f.payloadAt - 1));
      const full = mac.digest();
      const matches = crypto.timingSafeEqual(full.subarray(0, SIGNATURE_BYTES), f.signature);
      full.fill(0);
      if (!matches) return null;
      const fields = { kid, baseUrl: link.slice(0, split), expiresAt: f.expiresAt, nonce: f.nonce,
        random: f.random };
      // Valid while now < expires_at + leeway, in exact integers. An expired link is not opened.
      if (f.expiresAt + this.#leeway <= at) {
        return new VerifyResult(Reason.EXPIRED, fields, null, null);
      }
      const blob = Buffer.from(link.slice(f.payloadAt), 'base64url');
      const claimsJson = openClaims(secret, this.#label, kid, blob);
      return claimsJson === null ? new VerifyResult(Reason.CANNOT_OPEN, fields, null, null)
        : new VerifyResult(null, fields, claimsJson, null);
    } finally {
      secret.fill(0);
    }
  }

  // #candidateSplits gives the offsets of the "/r/v2." after which the key identifier may start,
  // or the reason for refusing the link. It reads the prefix a bounded number of times.
  #candidateSplits(link, end) {
    const base = this.#expectedBaseUrl;
    const kid = this.#expectedKeyId;
    const first = link.indexOf(ROUTE);
    if (first < 0 || first + ROUTE.length > end) return Reason.MALFORMED;
    if (base !== null) {
      if (!link.startsWith(base) || !link.startsWith(ROUTE, base.length) ||
          base.length + ROUTE.length > end) {
        return Reason.BASE_URL_MISMATCH;
      }
      if (kid !== null && (end - base.length - ROUTE.length !== kid.length ||
          !link.startsWith(kid, base.length + ROUTE.length))) {
        return Reason.UNKNOWN_KEY;
      }
      return [base.length];
    }
    if (kid !== null) {
      const at = end - kid.length - ROUTE.length;
      return at >= 0 && link.startsWith(ROUTE, at) && link.startsWith(kid, at + ROUTE.length)
        ? [at] : Reason.UNKNOWN_KEY;
    }
    const found = [];
    for (let i = first; i >= 0 && i + ROUTE.length <= end; i = link.indexOf(ROUTE, i + 1)) {
      if (found.length === MAX_CANDIDATES) return Reason.MALFORMED;
      found.push(i);
    }
    return found;
  }
}

// openClaims derives SHA-256(secret || label || kid) and opens the sealed blob, giving the claims
// text, or null when the tag does not verify or the text is not well-formed UTF-8.
function openClaims(secret, label, kid, blob) {
  let plain = null;
  try {
    deriveKey(AES_KEY, secret, label, kid);
    const decipher = crypto.createDecipheriv('aes-256-gcm', AES_KEY,
      blob.subarray(0, SEAL_NONCE_BYTES), { authTagLength: TAG_BYTES });
    AES_KEY.fill(0);
    decipher.setAuthTag(blob.subarray(blob.length - TAG_BYTES));
    plain = decipher.update(blob.subarray(SEAL_NONCE_BYTES, blob.length - TAG_BYTES));
    decipher.final();  // throws when the tag does not verify
    return STRICT_UTF8.decode(plain);
  } catch {
    return null;
  } finally {
    AES_KEY.fill(0);
    if (plain !== null) plain.fill(0);
  }
}

// stripTrailingSlashes removes every trailing "/", as the minter does with the base URL.
function stripTrailingSlashes(s) {
  let end = s.length;
  while (end > 0 && s[end - 1] === '/') end--;
  return s.slice(0, end);
}

function systemClock() {
  return Math.floor(Date.now() / 1000);
}

module.exports = {
  SignedLinkVerifier, VerifyResult, Reason, MAX_CANDIDATES, DEFAULT_MAX_LINK_LENGTH,
  ...require('./http'),
};
