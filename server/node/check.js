'use strict';
// Checks of values a caller hands over, shared by the verifier and the HTTP helpers.

const { isPromise } = require('node:util').types;

// describe names the kind of a value for an error message, never the value itself.
function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (isPromise(value) || (typeof value === 'object' && typeof value.then === 'function')) {
    return 'a Promise';
  }
  if (typeof value === 'object') {
    const name = value.constructor && value.constructor.name;
    return typeof name === 'string' && name !== '' && name !== 'Object' ? article(name)
      : 'an object';
  }
  return article(typeof value);
}

function article(noun) {
  return `${/^[aeioAEIO]/.test(noun) ? 'an' : 'a'} ${noun}`;
}

const SURROGATE = /[\ud800-\udfff]/;

// isWellFormed says whether s holds no unpaired UTF-16 surrogate, so that it has a UTF-8 form.
// Most texts hold no surrogate at all, which one regular expression finds out at once.
function isWellFormed(s) {
  if (!SURROGATE.test(s)) return true;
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

// checkOptionNames refuses a name that is not an option, naming the one that was likely meant.
function checkOptionNames(options, known, aliases, what) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`${what} is an object`);
  }
  for (const name of Object.keys(options)) {
    if (known.includes(name)) continue;
    const meant = known.find((k) => k.toLowerCase() === name.toLowerCase()) ?? aliases[name];
    throw new TypeError(`${what}: unknown option ${JSON.stringify(name)}` +
      (meant ? `; did you mean ${meant}?` : `; the options are ${known.join(', ')}`));
  }
}

module.exports = { describe, isWellFormed, checkOptionNames };
