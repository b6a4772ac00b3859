'use strict';
// The link of an HTTP request, and a (req, res, next) middleware that verifies it, for node:http
// and Express-style servers. docs/verifying-links.md holds the request rule this file follows.

const { checkOptionNames, isWellFormed } = require('./check');

const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const ABSOLUTE = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*/;

// UNESCAPED[b] is 1 for the bytes whose escapes HTTP clients add and linkFromRequest undoes: the
// path percent-encode set (C0 controls, space, '"', '#', '<', '>', '?', '`', '{', '}', DEL) and
// every byte from 0x80 on.
const UNESCAPED = new Uint8Array(256);
for (let b = 0; b < 256; b++) {
  UNESCAPED[b] = b <= 0x20 || b >= 0x7f || '"#<>?`{}'.includes(String.fromCharCode(b)) ? 1 : 0;
}

function hexValue(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  const l = c | 0x20;
  return l >= 0x61 && l <= 0x66 ? l - 0x61 + 10 : -1;
}

// escapedText gives bytes as text: each well-formed UTF-8 sequence as its character, and every
// other byte b as the lone surrogate U+DC00 + b, so that the text is malformed exactly when the
// bytes are not UTF-8 and a verifier calls it MALFORMED.
function escapedText(bytes) {
  try {
    return STRICT_UTF8.decode(bytes);
  } catch {
    // Below: not UTF-8, which no client sends for a link the library minted.
  }
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    // The length and the range of the second byte of a well-formed sequence led by b.
    const [n, lo, hi] = b < 0x80 ? [1, 0, 0] : b >= 0xc2 && b <= 0xdf ? [2, 0x80, 0xbf]
      : b === 0xe0 ? [3, 0xa0, 0xbf] : b === 0xed ? [3, 0x80, 0x9f]
        : b >= 0xe1 && b <= 0xef ? [3, 0x80, 0xbf] : b === 0xf0 ? [4, 0x90, 0xbf]
          : b >= 0xf1 && b <= 0xf3 ? [4, 0x80, 0xbf] : b === 0xf4 ? [4, 0x80, 0x8f] : [0, 0, 0];
    let ok = n > 0 && i + n <= bytes.length;
    for (let k = 1; ok && k < n; k++) {
      const c = bytes[i + k];
      ok = k === 1 ? c >= lo && c <= hi : c >= 0x80 && c <= 0xbf;
    }
    if (ok) {
      out += STRICT_UTF8.decode(bytes.subarray(i, i + n));
      i += n;
    } else {
      out += String.fromCharCode(0xdc00 + b);
      i++;
    }
  }
  return out;
}

// unescapeTarget undoes in target the escapes of the bytes in UNESCAPED and leaves every other
// escape, and every "%" not followed by two hex digits, as it is. node:http gives the target's
// bytes as the characters U+0000 to U+00FF; a target with a character above that is already text
// (from a router that rewrote it), and stands for its UTF-8 bytes.
function unescapeTarget(target) {
  let plain = true;
  let oneByte = true;
  for (let i = 0; i < target.length; i++) {
    const c = target.charCodeAt(i);
    if (c === 0x25 || c >= 0x80) plain = false;
    if (c > 0xff) oneByte = false;
  }
  if (plain) return target;
  if (!oneByte && !isWellFormed(target)) return target;  // malformed already
  const bytes = Buffer.from(target, oneByte ? 'latin1' : 'utf8');
  const out = Buffer.allocUnsafe(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x25 && i + 2 < bytes.length) {
      const hi = hexValue(bytes[i + 1]);
      const lo = hexValue(bytes[i + 2]);
      if (hi >= 0 && lo >= 0 && UNESCAPED[hi * 16 + lo] === 1) {
        out[n++] = hi * 16 + lo;
        i += 2;
        continue;
      }
    }
    out[n++] = bytes[i];
  }
  return escapedText(out.subarray(0, n));
}

// originOf gives the part of a base URL before its path: the scheme and authority of
// "scheme://host:port/path", or of a base without a scheme everything before its first "/".
function originOf(base) {
  const at = base.indexOf('://');
  const slash = base.indexOf('/', at < 0 ? 0 : at + 3);
  return slash < 0 ? base : base.slice(0, slash);
}

// linkFromRequest gives the link of an HTTP request: the scheme and authority of the expected
// base URL (or the request's own: "https://" on an encrypted socket, else "http://", and the Host
// header), followed by the request target as sent with the escapes HTTP clients add undone. The
// base URL's path, if it has one, arrives as part of the target. A target in absolute form gives
// its path and query, and stands for the request's scheme and host when no base URL is expected.
function linkFromRequest(req, options = {}) {
  checkOptionNames(options, ['expectedBaseUrl'], { baseUrl: 'expectedBaseUrl' },
    'linkFromRequest options');
  const base = options.expectedBaseUrl ?? null;
  if (base !== null && typeof base !== 'string') {
    throw new TypeError('expectedBaseUrl is a string or null');
  }
  return requestLink(req, base, false);
}

// requestLink is linkFromRequest with base taken whole (a base the target is relative to) when
// whole is set, else only its scheme and host.
function requestLink(req, base, whole) {
  if (req === null || typeof req !== 'object') throw new TypeError('req is a request');
  // Express changes url as its routers strip their mount paths; originalUrl is the target as sent.
  let target = typeof req.originalUrl === 'string' ? req.originalUrl
    : typeof req.url === 'string' ? req.url : '';
  const absolute = ABSOLUTE.exec(target);
  if (absolute !== null) target = target.slice(absolute[0].length);
  let origin;
  if (base !== null) {
    origin = whole ? base : originOf(base);
  } else if (absolute !== null) {
    origin = absolute[0];
  } else {
    const host = req.headers && typeof req.headers.host === 'string' ? req.headers.host : '';
    origin = `${req.socket && req.socket.encrypted ? 'https' : 'http'}://${host}`;
  }
  return origin + unescapeTarget(target);
}

const MIDDLEWARE_OPTIONS = ['refusedStatus', 'notFoundBody', 'expiredStatus', 'requestBase',
  'link'];

// answer writes a short plain-text response that no cache keeps.
function answer(res, status, body) {
  if (res.headersSent) return;
  res.statusCode = status;
  res.setHeader('Content-Type', 'text/plain; charset=utf-8');
  res.setHeader('Content-Length', Buffer.byteLength(body));
  res.setHeader('X-Content-Type-Options', 'nosniff');
  res.setHeader('Cache-Control', 'no-store');
  res.end(body);
}

// signedLinkMiddleware gives a (req, res, next) handler that verifies the link of each request
// with verifier.verifyAsync and puts the result on req.signedLink. A valid link calls next(); a
// refused one is answered 403 with the reason as the whole body (or 404 with notFoundBody for
// every refusal, expired included, when refusedStatus is 404), an expired one 410 (or
// expiredStatus), a key lookup that failed 503 with its reason; next is not called then. The handler's Promise resolves to the result, so a
// node:http server may await it instead of passing next; an error of the link function or the
// clock goes to next(error), or, without next, is answered 500, and the Promise resolves to null.
// Behind a proxy that strips a path prefix, requestBase is the public base the target is relative
// to (the origin and the stripped prefix), put before the target whole. It logs nothing.
function signedLinkMiddleware(verifier, options = {}) {
  if (verifier === null || typeof verifier !== 'object' ||
      typeof verifier.verifyAsync !== 'function') {
    throw new TypeError('signedLinkMiddleware takes a SignedLinkVerifier made with its keys');
  }
  checkOptionNames(options, MIDDLEWARE_OPTIONS, { status: 'refusedStatus', body: 'notFoundBody',
    expired: 'expiredStatus', linkFromRequest: 'link' }, 'signedLinkMiddleware options');
  const refusedStatus = options.refusedStatus ?? 403;
  if (refusedStatus !== 403 && refusedStatus !== 404) {
    throw new RangeError('refusedStatus is 403 or 404');
  }
  const notFoundBody = options.notFoundBody ?? 'Not Found';
  if (typeof notFoundBody !== 'string') throw new TypeError('notFoundBody is a string');
  const hide = refusedStatus === 404;
  if (hide && options.expiredStatus !== undefined) {
    throw new TypeError('with refusedStatus 404 every refusal, an expired link too, is 404: ' +
      'expiredStatus would not be used');
  }
  const expiredStatus = hide ? 404 : options.expiredStatus ?? 410;
  if (!Number.isInteger(expiredStatus) || expiredStatus < 400 || expiredStatus > 499) {
    throw new RangeError('expiredStatus is a 4xx status');
  }
  const requestBase = options.requestBase ?? null;
  if (requestBase !== null && (typeof requestBase !== 'string' || !isWellFormed(requestBase))) {
    throw new TypeError('requestBase is a well-formed string or null');
  }
  if (requestBase !== null && options.link !== undefined) {
    throw new TypeError('give requestBase or link, not both');
  }
  const expectedBaseUrl = verifier.expectedBaseUrl ?? null;
  const linkOf = options.link ?? (requestBase !== null
    ? (req) => requestLink(req, requestBase.replace(/\/+$/, ''), true)
    : (req) => requestLink(req, expectedBaseUrl, false));
  if (typeof linkOf !== 'function') throw new TypeError('link is a function of the request');

  return async function signedLink(req, res, next) {
    let result;
    try {
      result = await verifier.verifyAsync(linkOf(req));
    } catch (error) {
      // Not a verdict: a mistake of the server's (its clock, its link function).
      if (typeof next === 'function') next(error);
      else answer(res, 500, 'Internal Server Error');
      return null;
    }
    req.signedLink = result;
    if (result.valid) {
      if (typeof next === 'function') next();
      return result;
    }
    if (result.reason === 'KEY_LOOKUP_FAILED') {
      answer(res, 503, result.reason);  // the server's fault, worth a retry: never hidden
    } else {
      const status = result.reason === 'EXPIRED' ? expiredStatus : refusedStatus;
      answer(res, status, status === 404 ? notFoundBody : result.reason);
    }
    return result;
  };
}

module.exports = { linkFromRequest, signedLinkMiddleware };
