// Compiled with tsc --strict --noEmit by types.test.js: what index.d.ts lets a TypeScript server
// write, and, marked @ts-expect-error, what it must refuse.
import {
  SignedLinkVerifier, VerifyResult, ValidResult, Reason, linkFromRequest, signedLinkMiddleware,
} from '../..';

const v = new SignedLinkVerifier({
  keys: new Map([['k1', 'secret-1']]), expectedBaseUrl: 'https://links.example',
  leewaySeconds: 30n, clockSeconds: () => new Date(), maxLinkLength: 4096,
});
const r: VerifyResult = v.verify('https://links.example/r/v2.k1...');

// @ts-expect-error: before narrowing the claims may be null
const early: string = r.claimsJson;

if (r.valid) {
  const claimsJson: string = r.claimsJson;
  const expiresAt: bigint = r.expiresAt;
  const kid: string = r.kid;
  const reason: null = r.reason;
  use(claimsJson, expiresAt, kid, reason, r.claims);
} else {
  const reason: Reason = r.reason;
  // @ts-expect-error: a refusal has no claims
  const claimsJson: string = r.claimsJson;
  if (r.reason === 'EXPIRED' || r.reason === 'CANNOT_OPEN') {
    const expiresAt: bigint = r.expiresAt;  // the signature verified
    use(expiresAt);
  } else if (r.reason === 'KEY_LOOKUP_FAILED') {
    const cause: unknown = r.cause;
    // @ts-expect-error: no signed fields before a secret was found
    const kid: string = r.kid;
    use(cause, kid);
  } else {
    // @ts-expect-error: no expiry for a link whose signature did not verify
    const expiresAt: bigint = r.expiresAt;
    use(expiresAt);
  }
  use(reason, claimsJson);
}

switch (r.reason) {
  case null: { const ok: ValidResult = r; use(ok); break; }
  default: break;
}

const json: string | null = r.toJSON().expiresAt;
if (r instanceof VerifyResult) use(r.reason);
use(json, JSON.stringify(r));

// @ts-expect-error: option names are checked
new SignedLinkVerifier({ expectedBaseURL: 'https://links.example' });
// @ts-expect-error: a lookup answers a secret, not a number
new SignedLinkVerifier({ keys: (kid: string) => kid.length });
// @ts-expect-error: verify does not wait for a Promise
v.verify('link', async () => 'secret');

async function serve(): Promise<void> {
  const a = await v.verifyAsync('link', async (kid) => (kid === 'k1' ? Buffer.from('s') : null));
  if (a.valid) use(a.claimsJson.length);
  const guard = signedLinkMiddleware(v, { refusedStatus: 404, notFoundBody: '' });
  const req = { url: '/r/v2.k1', headers: { host: 'links.example' } };
  const res = { statusCode: 0, setHeader: () => undefined, end: () => undefined };
  const result = await guard(req, res);
  if (result !== null && result.valid) use(result.kid, linkFromRequest(req));
  // @ts-expect-error: 500 is not a refusal status
  signedLinkMiddleware(v, { refusedStatus: 500 });
}
void serve;

// What node:http hands a handler, in the shapes that matter here (without Node's own types).
declare const incoming: {
  url?: string; method?: string; headers: { host?: string; [name: string]: string | string[] | undefined };
  socket: { remoteAddress?: string; setNoDelay(on: boolean): void };
};
declare const outgoing: {
  statusCode: number; headersSent: boolean; setHeader(name: string, value: string | number | readonly string[]): unknown;
  end(chunk?: unknown, cb?: () => void): unknown;
};
use(linkFromRequest(incoming), signedLinkMiddleware(v)(incoming, outgoing, () => undefined));
declare const Buffer: { from(s: string): Uint8Array };
declare function use(...values: unknown[]): void;
