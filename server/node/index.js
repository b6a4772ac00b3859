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
// The key derivation hashes in JavaScript; sha256.js says why.
const { sha256 } = require('./sha256');

const Reason = Object.freeze({
  MALFORMED: 'MALFORMED',
  BASE_URL_MISMATCH: 'BASE_URL_MISMATCH',
  UNKNOWN_KEY: 'UNKNOWN_KEY',
  BAD_SIGNATURE: 'BAD_SIGNATURE',
  EXPIRED: 'EXPIRED',
  CANNOT_OPEN: 'CANNOT_OPEN',
});

// At most this many "/r/v2." splits are tried when neither base URL nor key id is expected.
const MAX_CANDIDATES = 8;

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
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// VerifyResult is the outcome of one check: the link's fields and claims, or why it was refused.
class VerifyResult {
  constructor(reason, fields) {
    // reason is null when the link is valid.
    this.reason = reason;
    // baseUrl is the text before "/r/v2."; it is not signed. Null unless the signature verified.
    this.baseUrl = fields ? fields.baseUrl : null;
    // keyId is the signed key identifier; null unless the signature verified.
    this.keyId = fields ? fields.keyId : null;
    // expiresAt is the signed expiry in Unix seconds, a bigint; null unless the signature verified.
    this.expiresAt = fields ? fields.expiresAt : null;
    // linkNonce and linkRandom are the 16- and 24-character fields; null unless signed.
    this.linkNonce = fields ? fields.linkNonce : null;
    this.linkRandom = fields ? fields.linkRandom : null;
    // claimsJson is the opened claims JSON exactly as sealed; null unless valid.
    this.claimsJson = fields && reason === null ? fields.claimsJson : null;
    Object.freeze(this);
  }

  // valid is true when the link verified, has not expired and its claims opened.
  get valid() {
    return this.reason === null;
  }

  toString() {
    return this.reason === null ? `VALID kid=${this.keyId} exp=${this.expiresAt}` : this.reason;
  }
}

function refused(reason) {
  return new VerifyResult(reason, null);
}

// asInt64 reads a Unix time or leeway given as a safe integer number or a bigint.
function asInt64(value, what) {
  if (typeof value === 'number' && Number.isSafeInteger(value)) {
    return BigInt(value);
  }
  if (typeof value === 'bigint' && value >= INT64_MIN && value <= INT64_MAX) {
    return value;
  }
  throw new RangeError(`${what} is an integer number of seconds in the signed 64-bit range`);
}

// isWellFormed says whether s holds no unpaired UTF-16 surrogate, so that it has a UTF-8 form.
function isWellFormed(s) {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdfff) {
      if (c >= 0xdc00 || i + 1 === s.length) return false;
      const d = s.charCodeAt(i + 1);
      if (d < 0xdc00 || d > 0xdfff) return false;
      i++;
    }
  }
  return true;
}

// decodeBase64Url returns the bytes of strict unpadded base64url text, or null. Node's own
// decoder skips unknown characters and padding, so the form is checked first: the alphabet, a
// length that is not 1 more than a multiple of 4, and zero unused trailing bits.
function decodeBase64Url(text) {
  const rem = text.length % 4;
  if (rem === 1 || !BASE64URL.test(text)) return null;
  if (rem !== 0) {
    const last = ALPHABET.indexOf(text[text.length - 1]);
    if ((last & (rem === 2 ? 0x0f : 0x03)) !== 0) return null;
  }
  return Buffer.from(text, 'base64url');
}

// readFields cuts the link at its last five dots and checks each field's form, or returns null.
function readFields(link) {
  const dots = new Array(5);
  let end = link.length;
  for (let k = 4; k >= 0; k--) {
    end = end > 0 ? link.lastIndexOf('.', end - 1) : -1;
    if (end < 0) return null;
    dots[k] = end;
  }
  const expText = link.slice(dots[0] + 1, dots[1]);
  const nonce = link.slice(dots[1] + 1, dots[2]);
  const random = link.slice(dots[2] + 1, dots[3]);
  const signatureText = link.slice(dots[3] + 1, dots[4]);
  const payloadText = link.slice(dots[4] + 1);
  if (!EXPIRY.test(expText) || expText === '-0') return null;
  const expiresAt = BigInt(expText);
  if (expiresAt < INT64_MIN || expiresAt > INT64_MAX) return null;
  if (nonce.length !== NONCE_CHARS || random.length !== RANDOM_CHARS ||
      signatureText.length !== SIGNATURE_CHARS) {
    return null;
  }
  if (decodeBase64Url(nonce) === null || decodeBase64Url(random) === null) return null;
  const signature = decodeBase64Url(signatureText);
  const blob = decodeBase64Url(payloadText);
  if (signature === null || blob === null || blob.length < SEAL_NONCE_BYTES + TAG_BYTES) {
    return null;
  }
  return {
    prefix: link.slice(0, dots[0]),
    expText, expiresAt, nonce, random, signature, payloadText, blob,
  };
}

// secretCopy gives a resolver's answer as a copy of its bytes in a buffer of its own, for the
// caller to wipe, or null. The engine keeps a small typed array made by length on its own heap
// and moves it out when native code first reads it, leaving the old bytes behind; so the caller's
// array is only ever read from JavaScript, and node:crypto gets the copy.
function secretCopy(secret) {
  if (secret === null || secret === undefined) return null;
  if (typeof secret !== 'string' && !(secret instanceof Uint8Array)) {
    throw new TypeError('a secret is a string, a Uint8Array, null or undefined');
  }
  const length = typeof secret === 'string' ? Buffer.byteLength(secret, 'utf8') : secret.length;
  const copy = Buffer.from(new ArrayBuffer(length));
  if (typeof secret === 'string') copy.write(secret, 'utf8');
  else copy.set(secret);
  return copy;
}

function labelBytes(label) {
  const bytes = typeof label === 'string' ? Buffer.from(label, 'utf8') : label;
  if (!(bytes instanceof Uint8Array) || bytes.length !== 5 || bytes.some((b) => b >= 0x80)) {
    throw new TypeError('the key label is 5 ASCII bytes');
  }
  return Buffer.from(bytes);
}

// signatureMatches recomputes the signature of the link's fields for kid under secret and compares
// its first 16 bytes with the signature field in constant time. node:crypto frees and cleanses its
// HMAC state when digest() returns; the digest itself is wiped here.
function signatureMatches(secret, kidBytes, f) {
  const mac = crypto.createHmac('sha256', secret);
  mac.update('v2.');
  mac.update(kidBytes);
  mac.update(`.${f.expText}.${f.nonce}.${f.random}.`);
  mac.update(f.payloadText);
  const full = mac.digest();
  try {
    return crypto.timingSafeEqual(full.subarray(0, SIGNATURE_BYTES), f.signature);
  } finally {
    full.fill(0);
  }
}

// openClaims derives SHA-256(secret || label || kid) and opens the sealed blob, giving the claims
// text, or null when the tag does not verify or the text is not well-formed UTF-8.
function openClaims(secret, label, kidBytes, blob) {
  const derivation = Buffer.concat([secret, label, kidBytes]);
  const key = sha256(derivation);
  derivation.fill(0);
  let plain = null;
  try {
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, blob.subarray(0, SEAL_NONCE_BYTES),
      { authTagLength: TAG_BYTES });
    key.fill(0);
    decipher.setAuthTag(blob.subarray(blob.length - TAG_BYTES));
    plain = decipher.update(blob.subarray(SEAL_NONCE_BYTES, blob.length - TAG_BYTES));
    decipher.final();  // throws when the tag does not verify
    return STRICT_UTF8.decode(plain);
  } catch {
    return null;
  } finally {
    key.fill(0);
    if (plain !== null) plain.fill(0);
  }
}

// SignedLinkVerifier checks links against immutable settings; one instance may be shared.
class SignedLinkVerifier {
  #label;
  #leeway;
  #clock;
  #expectedBaseUrl;
  #expectedKeyId;

  // options: keyLabel (5 ASCII bytes, string or Uint8Array; default "lnkv2"), leewaySeconds (how
  // long after its expiry a link is still accepted, never negative; default 0), clock (a function
  // giving Unix seconds; default the system clock), expectedBaseUrl (links that do not start with
  // it and "/r/v2." are refused; trailing "/" removed), expectedKeyId (links for any other key
  // identifier are refused with UNKNOWN_KEY).
  constructor(options = {}) {
    const {
      keyLabel = 'lnkv2', leewaySeconds = 0, clock = systemClock,
      expectedBaseUrl = null, expectedKeyId = null,
    } = options;
    this.#label = labelBytes(keyLabel);
    this.#leeway = asInt64(leewaySeconds, 'the leeway');
    if (this.#leeway < 0n) throw new RangeError('the leeway is not negative');
    if (typeof clock !== 'function') throw new TypeError('the clock is a function');
    this.#clock = clock;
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

  // verify checks link with keys at now (Unix seconds, a number or bigint; default the clock's
  // time). keys is the secret for every key identifier (a string, taken as UTF-8, or bytes), or a
  // function from the link's unverified key identifier to its secret (null or undefined when it is
  // unknown); the verifier reads the secret and never changes or keeps it. No input link makes it
  // throw; exceptions from keys pass through.
  verify(link, keys, now) {
    const at = asInt64(now === undefined ? this.#clock() : now, 'the time');
    if (typeof link !== 'string' || !isWellFormed(link)) return refused(Reason.MALFORMED);
    const f = readFields(link);
    if (f === null) return refused(Reason.MALFORMED);
    const splits = this.#candidateSplits(f.prefix);
    if (typeof splits === 'string') return refused(splits);
    const resolve = typeof keys === 'function' ? keys : () => keys;
    let best = Reason.UNKNOWN_KEY;
    for (const split of splits) {
      const keyId = f.prefix.slice(split + ROUTE.length);
      const secret = secretCopy(resolve(keyId));
      try {
        if (secret === null || secret.length === 0) continue;  // never minted under
        const kidBytes = Buffer.from(keyId, 'utf8');
        if (!signatureMatches(secret, kidBytes, f)) {
          best = Reason.BAD_SIGNATURE;
          continue;
        }
        const fields = {
          baseUrl: f.prefix.slice(0, split), keyId, expiresAt: f.expiresAt,
          linkNonce: f.nonce, linkRandom: f.random, claimsJson: null,
        };
        // Valid while now < expires_at + leeway, in exact integers.
        if (f.expiresAt + this.#leeway <= at) return new VerifyResult(Reason.EXPIRED, fields);
        fields.claimsJson = openClaims(secret, this.#label, kidBytes, f.blob);
        return new VerifyResult(fields.claimsJson === null ? Reason.CANNOT_OPEN : null, fields);
      } finally {
        if (secret !== null) secret.fill(0);
      }
    }
    return refused(best);
  }

  // #candidateSplits gives the offsets of the "/r/v2." after which the key identifier may start,
  // or the reason for refusing the link. It reads the prefix a bounded number of times.
  #candidateSplits(prefix) {
    const base = this.#expectedBaseUrl;
    const kid = this.#expectedKeyId;
    if (prefix.indexOf(ROUTE) < 0) return Reason.MALFORMED;
    if (base !== null) {
      if (!prefix.startsWith(base + ROUTE)) return Reason.BASE_URL_MISMATCH;
      if (kid !== null && prefix.slice(base.length + ROUTE.length) !== kid) return Reason.UNKNOWN_KEY;
      return [base.length];
    }
    if (kid !== null) {
      return prefix.endsWith(ROUTE + kid) ? [prefix.length - kid.length - ROUTE.length]
        : Reason.UNKNOWN_KEY;
    }
    const found = [];
    for (let i = prefix.indexOf(ROUTE); i >= 0; i = prefix.indexOf(ROUTE, i + 1)) {
      if (found.length === MAX_CANDIDATES) return Reason.MALFORMED;
      found.push(i);
    }
    return found;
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

module.exports = { SignedLinkVerifier, VerifyResult, Reason, MAX_CANDIDATES };
