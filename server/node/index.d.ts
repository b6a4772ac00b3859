// Types of @velmoratsdk/signedlink-verifier. They need no other type package.

/** Why a link was refused, in the order in which the checks give them. */
export type Reason =
  | 'MALFORMED'
  | 'BASE_URL_MISMATCH'
  | 'UNKNOWN_KEY'
  | 'KEY_LOOKUP_FAILED'
  | 'BAD_SIGNATURE'
  | 'EXPIRED'
  | 'CANNOT_OPEN';

export const Reason: Readonly<{ [R in Reason]: R }>;

/** How many "/r/v2." splits are tried when neither base URL nor key identifier is expected. */
export const MAX_CANDIDATES: 8;

/** The maximum link length, in UTF-8 bytes, unless a verifier is set otherwise. */
export const DEFAULT_MAX_LINK_LENGTH: 8192;

/** A secret: its bytes (a Uint8Array, a Buffer), or a string taken as UTF-8. */
export type Secret = Uint8Array | string;

/** A lookup's answer: a secret, or null or undefined when it has none (an empty secret is none). */
export type SecretAnswer = Secret | null | undefined;

/** Gives the secret for a key identifier, which comes unverified from the link. It may throw. */
export type KeyResolver = (kid: string) => SecretAnswer;

/** A key resolver for verifyAsync: it may answer at once or with a Promise, which may reject. */
export type AsyncKeyResolver = (kid: string) => SecretAnswer | PromiseLike<SecretAnswer>;

/** The key lookup: a resolver, a Map from key identifier to secret, or one secret for all. */
export type Keys = KeyResolver | ReadonlyMap<string, SecretAnswer> | Secret;

/** The key lookup of verifyAsync: as Keys, and the resolver may return a Promise. */
export type AsyncKeys = AsyncKeyResolver | ReadonlyMap<string, SecretAnswer> | Secret;

/** A time: Unix seconds as a number (at most 1e11 in size: more is taken for milliseconds and
 * refused) or a bigint, or a Date. */
export type Time = number | bigint | Date;

/** Settings of a verifier; every name not listed is refused with a TypeError. */
export interface VerifierOptions {
  /** The key lookup. Without it here, each verify call must bring one; null is refused. */
  keys?: AsyncKeys;
  /** The key label: 5 bytes, each an ASCII letter, digit, "-", ".", "_" or "~"; "lnkv2" by default. */
  keyLabel?: string | Uint8Array;
  /** Seconds after its expiry a link is still accepted; never negative, 0 by default. */
  leewaySeconds?: number | bigint;
  /** Links longer than this many UTF-8 bytes are MALFORMED, unread; 1 to 2^31-1, 8192 by default. */
  maxLinkLength?: number | bigint;
  /** The current time as Unix seconds or a Date; the system clock by default. */
  clockSeconds?: () => Time;
  /** Links that do not start with this base URL (trailing "/" removed) and "/r/v2." are refused. */
  expectedBaseUrl?: string | null;
  /** Links for any other key identifier are refused with UNKNOWN_KEY. */
  expectedKeyId?: string | null;
}

/** What every result has, whatever its outcome. */
interface ResultBase {
  /** JSON.stringify form: expiresAt as a decimal string, claims parsed, cause left out. */
  toJSON(): VerifyResultJson;
  /** "VALID kid=... exp=..." or the reason. */
  toString(): string;
  /** The former name of kid. */
  readonly keyId: string | null;
}

/** The signed fields, present once the signature verified. */
interface SignedFields {
  /** The signed key identifier. */
  readonly kid: string;
  /** The text before "/r/v2." as it stands in the link (not signed). */
  readonly baseUrl: string;
  /** The signed expiry in Unix seconds, exact over the signed 64-bit range. */
  readonly expiresAt: bigint;
  /** The 16-character nonce of the link (the claim "nce"). */
  readonly linkNonce: string;
  /** The 24-character random text of the link. */
  readonly linkRandom: string;
}

/** No signed fields: the link was refused before a signature verified. */
interface NoSignedFields {
  readonly kid: null;
  readonly baseUrl: null;
  readonly expiresAt: null;
  readonly linkNonce: null;
  readonly linkRandom: null;
}

/** A valid link: verified, not expired, its claims opened. */
export interface ValidResult extends ResultBase, SignedFields {
  readonly valid: true;
  readonly reason: null;
  /** The claims JSON exactly as sealed. */
  readonly claimsJson: string;
  /** claimsJson parsed (made on first use); numbers beyond 2^53 are rounded: see expiresAt. */
  readonly claims: unknown;
  readonly cause: null;
}

/** An authentic link that has expired or whose blob did not open: no claims. */
export interface SignedRefusal extends ResultBase, SignedFields {
  readonly valid: false;
  readonly reason: 'EXPIRED' | 'CANNOT_OPEN';
  readonly claimsJson: null;
  readonly claims: null;
  readonly cause: null;
}

/** A link refused before any signature verified. */
export interface UnsignedRefusal extends ResultBase, NoSignedFields {
  readonly valid: false;
  readonly reason: 'MALFORMED' | 'BASE_URL_MISMATCH' | 'UNKNOWN_KEY' | 'BAD_SIGNATURE';
  readonly claimsJson: null;
  readonly claims: null;
  readonly cause: null;
}

/** The key lookup threw, rejected or answered something that is not a secret. */
export interface LookupFailure extends ResultBase, NoSignedFields {
  readonly valid: false;
  readonly reason: 'KEY_LOOKUP_FAILED';
  readonly claimsJson: null;
  readonly claims: null;
  /** What the lookup threw or rejected with, or a TypeError naming the kind of its answer. */
  readonly cause: unknown;
}

/** The outcome of one check; narrow it on valid or reason. */
export type VerifyResult = ValidResult | SignedRefusal | UnsignedRefusal | LookupFailure;

/** The class of every result, for instanceof. */
export const VerifyResult: Function & { readonly prototype: VerifyResult };

/** A result as JSON.stringify writes it. */
export interface VerifyResultJson {
  valid: boolean;
  reason: Reason | null;
  kid: string | null;
  baseUrl: string | null;
  /** The expiry as a decimal string: a JSON number would round it. */
  expiresAt: string | null;
  linkNonce: string | null;
  linkRandom: string | null;
  claimsJson: string | null;
  claims: unknown;
}

export class SignedLinkVerifier {
  /** Throws TypeError or RangeError for an unknown option or a setting out of range. */
  constructor(options?: VerifierOptions);
  /** The expected base URL without its trailing "/", or null. */
  readonly expectedBaseUrl: string | null;
  /**
   * Checks link with the verifier's keys (or keys given here) at nowSeconds (the clock's time by
   * default). No input link makes it throw; a missing lookup or a bad time throws.
   */
  verify(link: string, keys?: Keys, nowSeconds?: Time): VerifyResult;
  /** As verify, with a resolver that may return a Promise; the lookups run one at a time. */
  verifyAsync(link: string, keys?: AsyncKeys, nowSeconds?: Time): Promise<VerifyResult>;
}

/** The parts of an incoming request that linkFromRequest reads (node:http, Express, ...). */
export interface RequestLike {
  /** The request target as sent (node:http's req.url). */
  url?: string;
  /** The target before any router changed url (Express's req.originalUrl); read first. */
  originalUrl?: string;
  headers: { host?: string | undefined; [name: string]: unknown };
  /** The connection: one with encrypted set (a TLS socket) means https. */
  socket?: object | null;
}

/** The parts of a response that the middleware writes. */
export interface ResponseLike {
  statusCode: number;
  headersSent?: boolean;
  setHeader(name: string, value: string | number): unknown;
  end(body?: string): unknown;
}

export interface LinkFromRequestOptions {
  /** The base URL links are minted with; its scheme and host stand before the request target. */
  expectedBaseUrl?: string | null;
}

/**
 * The link of an HTTP request: the expected base URL's scheme and host (or the request's scheme
 * and Host header), followed by the request target with the escapes HTTP clients add undone.
 * Bytes that are not UTF-8 come out as lone surrogates, so that verify calls the link MALFORMED.
 */
export function linkFromRequest(req: RequestLike, options?: LinkFromRequestOptions): string;

export interface MiddlewareOptions {
  /** The status of every refusal: 403 (the body is the reason) or 404 (the body is notFoundBody). */
  refusedStatus?: 403 | 404;
  /** The body of a 404 refusal: "Not Found" by default, or "". */
  notFoundBody?: string;
  /** The status of an expired link, a 4xx code: 410 by default. Refused with refusedStatus 404,
   * which answers an expired link 404 too. */
  expiredStatus?: number;
  /** Behind a proxy that strips a path prefix: the public base the request target is relative to
   * (origin and prefix), put before the target whole instead of the expected base URL's origin. */
  requestBase?: string | null;
  /** The link of a request; linkFromRequest with the verifier's expected base URL by default. */
  link?: (req: RequestLike) => string;
}

/** A request after the middleware has passed it on: the valid result is on it. */
export interface SignedLinkRequest extends RequestLike {
  signedLink: ValidResult;
}

/**
 * A (req, res, next) handler for node:http and Express-style servers, on verifyAsync. A valid link
 * puts its result on req.signedLink and calls next(); a refusal answers 403 (or 404), an expired
 * link 410 and a key lookup failure 503, and next is not called. The Promise resolves to the
 * result (so a node:http server without next can await it), or to null when an error of the
 * clock or of the link option went to next(error) or, without next, was answered 500. It rejects
 * only with what next throws.
 */
export function signedLinkMiddleware(
  verifier: SignedLinkVerifier,
  options?: MiddlewareOptions,
): (req: RequestLike, res: ResponseLike, next?: (error?: unknown) => void) =>
  Promise<VerifyResult | null>;
