'use strict';
// index.d.ts under tsc --strict: a result narrows on valid and on reason, and what the types must
// refuse (marked @ts-expect-error in types/check.ts) is refused. tsc comes from Debian's
// node-typescript package.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const tsc = spawnSync('tsc', ['--version'], { encoding: 'utf8' });
const missing = tsc.error ? 'no tsc on this machine (Debian package node-typescript)' : false;

test('index.d.ts narrows results under tsc --strict', { skip: missing }, () => {
  const run = spawnSync('tsc', ['--strict', '--noEmit', '--target', 'es2020', '--module',
    'commonjs', '--moduleResolution', 'node', '--lib', 'es2020',
    path.join(__dirname, 'types', 'check.ts')], { encoding: 'utf8' });
  assert.equal(run.status, 0, `${tsc.stdout.trim()}:\n${run.stdout}${run.stderr}`);
});
