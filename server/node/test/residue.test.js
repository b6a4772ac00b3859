'use strict';
// After verify returns and the caller has zeroed its secret, no copy of the secret, of the HMAC
// key blocks made from it, or of the derived AES key is left in the process. A child process
// checks a link and waits; this process then reads every writable mapping of the child through
// /proc and looks for those bytes. The link itself and the claims are not secret.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { mint } = require('./support');

const child = `
  const { SignedLinkVerifier } = require(${JSON.stringify(path.join(__dirname, '..'))});
  process.stdin.once('data', (data) => {
    const { link, secretHex } = JSON.parse(data);
    // A small typed array made by length, which the engine keeps on its own heap.
    const decoded = Buffer.from(secretHex, 'hex');
    const secret = new Uint8Array(decoded.length);
    secret.set(decoded);
    decoded.fill(0);
    const r = new SignedLinkVerifier({ keys: () => secret }).verify(link, undefined, 0);
    secret.fill(0);
    process.stdout.write(r.reason === null ? 'ready\\n' : r.reason + '\\n');
  });
`;

// occurrences counts where each needle appears in the writable memory of process pid.
function occurrences(pid, needles) {
  const counts = needles.map(() => 0);
  const mem = fs.openSync(`/proc/${pid}/mem`, 'r');
  const chunk = Buffer.alloc(1 << 20);
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').trim().split('\n')) {
      const [range, perms] = line.split(' ');
      if (!perms.startsWith('rw')) continue;
      const [from, to] = range.split('-').map((hex) => parseInt(hex, 16));
      const overlap = 64;  // so that a needle across two chunks is seen
      for (let at = from; at < to; at += chunk.length - overlap) {
        let got;
        try {
          got = fs.readSync(mem, chunk, 0, Math.min(chunk.length, to - at), at);
        } catch {
          break;  // a mapping the kernel will not read, such as a guard page
        }
        const view = chunk.subarray(0, got);
        needles.forEach((needle, i) => {
          for (let j = view.indexOf(needle); j >= 0; j = view.indexOf(needle, j + 1)) counts[i]++;
        });
        if (got < chunk.length) break;
      }
    }
  } finally {
    fs.closeSync(mem);
  }
  return counts;
}

test('no secret, HMAC key block or derived key is left once verify returns',
  { skip: process.platform !== 'linux' }, async (t) => {
    const secret = crypto.randomBytes(32);
    const kid = 'k1';
    const link = mint({ secret, kid });
    const pad = (byte) => Buffer.from(secret.map((b) => b ^ byte));
    const needles = {
      secret,
      'inner key block': pad(0x36),
      'outer key block': pad(0x5c),
      'derived key': crypto.createHash('sha256').update(secret).update('lnkv2').update(kid).digest(),
    };
    const proc = spawn(process.execPath, ['-e', child], { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const line = await new Promise((resolve, reject) => {
        proc.stdout.once('data', (d) => resolve(String(d).trim()));
        proc.once('error', reject);
        proc.stdin.write(JSON.stringify({ link, secretHex: secret.toString('hex') }));
      });
      assert.equal(line, 'ready');
      try {
        fs.closeSync(fs.openSync(`/proc/${proc.pid}/mem`, 'r'));
      } catch (e) {
        if (e.code !== 'EACCES' && e.code !== 'EPERM') throw e;
        t.skip(`this system lets no process read another's memory (${e.code})`);
        return;
      }
      const counts = occurrences(proc.pid, Object.values(needles));
      assert.deepEqual(Object.fromEntries(Object.keys(needles).map((k, i) => [k, counts[i]])),
        Object.fromEntries(Object.keys(needles).map((k) => [k, 0])));
    } finally {
      proc.kill();
    }
  });
