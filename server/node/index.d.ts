// Types of @velmoratsdk/signedlink-verifier.

/** Why a link was refused, in the order in which the checks give them. */
export type Reason =
  | 'MALFORMED'
  | 'BASE_URL_MISMATCH'
  | 'UNKNOWN_KEY'
  | 'BAD_SIGNATURE'
  | 'EXPIRED'
  | 'CANNOT_OPEN';

export const Reason: Readonly<{ [R in Reason]: R }>;

/** How many "/r/v2." splits are tried when neither base URL nor key identifier is expected. */
export const MAX_CANDIDATES: 8;

/** A secret: its bytes, or a string taken as UTF-8. null or undefined: no secret. */
export type Secret = Uint8Array | string | null | undefined;

/** Gives the secret for a key identifier, which comes unverified from the link. */
export type KeyResolver = (keyId: string) => Secret;

export interface VerifierOptions {
  /** The 5 ASCII bytes of the key label; "lnkv2" by default. */
  keyLabel?: string | Uint8Array;
  /** Seconds after its expiry a link is still accepted; never negative, 0 by default. */
  leewaySeconds?: number | bigint;
  /** The time in whole Unix seconds (a safe integer or a bigint); the system clock by default. */
  clock?: () => number | bigint;
  /** Links that do not start with this base URL (trailing "/" removed) and "/r/v2." are refused. */
  expectedBaseUrl?: string | null;
  /** Links for any other key identifier are refused with UNKNOWN_KEY. */
  expectedKeyId?: string | null;
}

export class VerifyResult {
  /** null when the link is valid. */
  readonly reason: Reason | null;
  /** true when the link verified, has not expired and its claims opened. */
  readonly valid: boolean;
  /** The text before "/r/v2." (not signed); null unless the signature verified. */
  readonly baseUrl: string | null;
  /** The signed key identifier; null unless the signature verified. */
  readonly keyId: string | null;
  /** The signed expiry in Unix seconds; null unless the signature verified. */
  readonly expiresAt: bigint | null;
  readonly linkNonce: string | null;
  readonly linkRandom: string | null;
  /** The claims JSON exactly as sealed; null unless the link is valid. */
  readonly claimsJson: string | null;
}

export class SignedLinkVerifier {
  /** Throws RangeError or TypeError for settings out of range (a negative leeway, say). */
  constructor(options?: VerifierOptions);
  /**
   * Checks link with one secret for every key identifier, or a resolver, at now (Unix seconds;
   * the clock's time by default). No input link makes it throw.
   */
  verify(link: string, keys: Secret | KeyResolver, now?: number | bigint): VerifyResult;
}
