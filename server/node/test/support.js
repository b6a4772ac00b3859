'use strict';
// Paths and helpers shared by the tests: the project's vector files sit two folders up.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..', '..');
const INT64_MIN = -(2n ** 63n);
const INT_MARK = '\u0000int:';

// readJson reads a JSON file with every integer as a bigint: expiries and clock readings span
// the signed 64-bit range, beyond what a number holds exactly. Integer tokens outside strings are
// first rewritten as marked strings, which the reviver turns into bigints; other numbers stay.
function readJson(...parts) {
  const text = fs.readFileSync(path.join(root, ...parts), 'utf8');
  const marked = text.replace(/"(?:[^"\\]|\\.)*"|(?<![\d.eE+-])-?\d+(?![.\deE])/g,
    (token) => (token[0] === '"' ? token : `"\\u0000int:${token}"`));
  return JSON.parse(marked, (key, value) => (typeof value === 'string' &&
    value.startsWith(INT_MARK) ? BigInt(value.slice(INT_MARK.length)) : value));
}

// onlyKey resolves secret for kid and nothing for every other key identifier.
function onlyKey(kid, secret) {
  return (id) => (id === kid ? secret : null);
}

// optionalModule loads a package the tests can do without, or gives null: from the usual places,
// then from Debian's folder of Node.js packages, which a node not built by Debian does not search.
function optionalModule(name) {
  for (const where of [name, path.join('/usr/share/nodejs', name)]) {
    try {
      return require(where);
    } catch (e) {
      if (e.code !== 'MODULE_NOT_FOUND') throw e;
    }
  }
  return null;
}

module.exports = { root, INT64_MIN, readJson, onlyKey, mint, optionalModule };

// mint builds a link the way the library does, from fixed random bytes, so that tests can sign
// and seal whatever they need to check (claims that are not UTF-8, a huge key identifier).
function mint({ secret, kid, baseUrl = 'https://links.example', expiresAt = 1767226200n,
  claims = Buffer.from('{"v":1}'), label = 'lnkv2' }) {
  const crypto = require('node:crypto');
  const b64 = (bytes) => Buffer.from(bytes).toString('base64url');
  const nonce = b64(Buffer.alloc(12, 1));
  const random = b64(Buffer.alloc(18, 2));
  const sealNonce = Buffer.alloc(12, 3);
  const key = crypto.createHash('sha256').update(secret).update(label).update(kid).digest();
  const gcm = crypto.createCipheriv('aes-256-gcm', key, sealNonce);
  const payload = b64(Buffer.concat([sealNonce, gcm.update(claims), gcm.final(), gcm.getAuthTag()]));
  const tail = `${expiresAt}.${nonce}.${random}`;
  const signature = b64(crypto.createHmac('sha256', secret)
    .update(`v2.${kid}.${tail}.${payload}`).digest().subarray(0, 16));
  return `${baseUrl}/r/v2.${kid}.${tail}.${signature}.${payload}`;
}
