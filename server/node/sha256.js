'use strict';
// SHA-256 (FIPS 180-4) in plain JavaScript, for the one hash whose input and output are secret:
// the AES key derived from the signing secret. node:crypto's Hash object keeps a copy of its
// digest in native memory until the garbage collector frees the object, which may be long after a
// link was checked; here every buffer that held the secret, the schedule or the state is zeroed
// before deriveKey returns. The buffers are made once, each over its own ArrayBuffer: the engine
// keeps small typed arrays made by length on its garbage-collected heap, and copies one out of
// there when native code first reads it, leaving a copy behind that no fill(0) reaches. Nothing
// here waits, so one set of buffers serves every call. No branch or index depends on the data.

const K = Int32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

const INITIAL = Int32Array.from([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);

// The input of a derivation of up to SMALL bytes is gathered here; a longer one gets a buffer of
// its own for the call.
const SMALL = 1024;
const H = new Int32Array(new ArrayBuffer(32));
const W = new Int32Array(new ArrayBuffer(256));
const INPUT = Buffer.from(new ArrayBuffer(SMALL + 128));

// compress runs the 64 rounds over the 64-byte block of bytes at offset, updating h.
function compress(h, w, bytes, offset) {
  for (let t = 0; t < 16; t++) {
    const i = offset + 4 * t;
    w[t] = (bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3];
  }
  for (let t = 16; t < 64; t++) {
    const x = w[t - 15];
    const y = w[t - 2];
    const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
    const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
    w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
  }
  let a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (let t = 0; t < 64; t++) {
    const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const ch = (e & f) ^ (~e & g);
    const t1 = (k + S1 + ch + K[t] + w[t]) | 0;
    const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const maj = (a & b) ^ (a & c) ^ (b & c);
    const t2 = (S0 + maj) | 0;
    k = g; g = f; f = e; e = (d + t1) | 0;
    d = c; c = b; b = a; a = (t1 + t2) | 0;
  }
  h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
  h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + k) | 0;
}

// deriveKey writes SHA-256(secret || label || kid) into out (32 bytes over an ArrayBuffer of its
// own): secret and label are Uint8Arrays, kid a well-formed string taken as UTF-8. The padded
// message is gathered in one buffer, hashed and zeroed.
function deriveKey(out, secret, label, kid) {
  let ascii = true;
  for (let i = 0; i < kid.length; i++) if (kid.charCodeAt(i) >= 0x80) ascii = false;
  const kidLength = ascii ? kid.length : Buffer.byteLength(kid, 'utf8');
  const length = secret.length + label.length + kidLength;
  const padded = (length + 9 + 63) & ~63;
  const input = padded <= INPUT.length ? INPUT : Buffer.from(new ArrayBuffer(padded));
  try {
    input.set(secret, 0);
    input.set(label, secret.length);
    const at = secret.length + label.length;
    if (ascii) {
      for (let i = 0; i < kid.length; i++) input[at + i] = kid.charCodeAt(i);
    } else {
      input.write(kid, at, kidLength, 'utf8');
    }
    input[length] = 0x80;
    input.fill(0, length + 1, padded);
    // The length in bits, big-endian in the last 8 bytes: below 2^53, so exact in a number.
    const bits = length * 8;
    const high = Math.floor(bits / 2 ** 32);
    for (let i = 0; i < 4; i++) {
      input[padded - 1 - i] = (bits >>> (8 * i)) & 0xff;
      input[padded - 5 - i] = (high >>> (8 * i)) & 0xff;
    }
    H.set(INITIAL);
    for (let block = 0; block < padded; block += 64) compress(H, W, input, block);
    for (let i = 0; i < 8; i++) {
      const h = H[i];
      out[4 * i] = h >>> 24;
      out[4 * i + 1] = (h >>> 16) & 0xff;
      out[4 * i + 2] = (h >>> 8) & 0xff;
      out[4 * i + 3] = h & 0xff;
    }
  } finally {
    input.fill(0, 0, padded);
    H.fill(0);
    W.fill(0);
  }
}

// sha256 returns the 32-byte digest of data (a Uint8Array) as a new Buffer; for the tests.
function sha256(data) {
  const out = Buffer.from(new ArrayBuffer(32));
  deriveKey(out, data, new Uint8Array(0), '');
  return out;
}

module.exports = { deriveKey, sha256 };
