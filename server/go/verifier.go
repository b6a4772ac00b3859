// Package signedlink checks signed links on a server and opens their sealed claims, with
// HMAC-SHA-256 (RFC 2104), SHA-256 (FIPS 180-4) and the standard library's AES-256-GCM (NIST
// SP 800-38D).
//
// A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is
// the first 16 bytes of HMAC-SHA-256, keyed by the secret's bytes, over
// "v2.<kid>.<exp>.<nonce>.<random>.<payload>"; the payload is the base64url text of a 12-byte
// nonce, the AES-256-GCM ciphertext of the claims JSON and its 16-byte tag, sealed without
// associated data under SHA-256(secret || key label || kid). The base URL and the route are not
// signed. docs/verifying-links.md in the project holds the reading rules this package follows.
package signedlink

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/subtle"
	"errors"
	"math"
	"strings"
	"time"
	"unicode/utf8"
)

// Reason says why a link was refused; it is empty for a valid link.
type Reason string

// The reasons, in the order in which the checks run.
const (
	// Malformed: the text is not a link of this format, or a field has the wrong form or length.
	Malformed Reason = "MALFORMED"
	// BaseURLMismatch: the link does not start with the expected base URL and route.
	BaseURLMismatch Reason = "BASE_URL_MISMATCH"
	// UnknownKey: no secret for the link's key identifier, or it is not the expected one.
	UnknownKey Reason = "UNKNOWN_KEY"
	// BadSignature: the signature does not match the signed fields under the secret.
	BadSignature Reason = "BAD_SIGNATURE"
	// Expired: the signature is good but the expiry, with the leeway, has passed.
	Expired Reason = "EXPIRED"
	// CannotOpen: the signature is good but the payload does not open, or is not UTF-8.
	CannotOpen Reason = "CANNOT_OPEN"
)

// MaxCandidates is how many "/r/v2." splits are tried when neither a base URL nor a key
// identifier is expected; each costs one HMAC over the link.
const MaxCandidates = 8

const (
	route          = "/r/v2."
	nonceChars     = 16
	randomChars    = 24
	signatureChars = 22
	signatureBytes = 16
	sealNonceBytes = 12
	tagBytes       = 16
)

// A KeyResolver gives the signing secret (its bytes) for a key identifier, or nil when the key is
// unknown. The verifier reads the bytes and never changes or keeps them. The key identifier comes
// from an unverified link: it may be any text, so look it up, never interpret it.
type KeyResolver interface {
	SecretFor(keyID string) []byte
}

// KeyResolverFunc lets a function serve as a KeyResolver.
type KeyResolverFunc func(keyID string) []byte

// SecretFor calls f.
func (f KeyResolverFunc) SecretFor(keyID string) []byte { return f(keyID) }

// OneSecret returns a KeyResolver that gives secret for every key identifier.
func OneSecret(secret []byte) KeyResolver {
	return KeyResolverFunc(func(string) []byte { return secret })
}

// Result is the outcome of one check: the link's fields and claims, or why it was refused. The
// fields are empty unless the signature verified, and ClaimsJSON is empty unless the link is valid.
type Result struct {
	Reason     Reason
	BaseURL    string // the text before "/r/v2."; not signed
	KeyID      string
	ExpiresAt  int64 // Unix seconds
	LinkNonce  string
	LinkRandom string
	ClaimsJSON string // exactly as sealed
}

// Valid reports whether the link verified, has not expired and its claims opened.
func (r Result) Valid() bool { return r.Reason == "" }

// Verifier checks links against fixed settings; it is safe for concurrent use. Make one with New.
type Verifier struct {
	label           [5]byte
	leeway          int64
	clock           func() time.Time
	expectedBaseURL string
	expectBaseURL   bool
	expectedKeyID   string
	expectKeyID     bool
}

// An Option changes one setting of a Verifier.
type Option func(*Verifier) error

// WithKeyLabel sets the 5 ASCII bytes of the key label; the default is "lnkv2".
func WithKeyLabel(label string) Option {
	return func(v *Verifier) error {
		if len(label) != len(v.label) {
			return errors.New("signedlink: the key label is 5 bytes")
		}
		for i := 0; i < len(label); i++ {
			if label[i] >= 0x80 {
				return errors.New("signedlink: the key label is ASCII")
			}
		}
		copy(v.label[:], label)
		return nil
	}
}

// WithLeeway sets how many seconds after its expiry a link is still accepted; default 0.
func WithLeeway(seconds int64) Option {
	return func(v *Verifier) error {
		if seconds < 0 {
			return errors.New("signedlink: the leeway is not negative")
		}
		v.leeway = seconds
		return nil
	}
}

// WithClock sets the clock that Verify reads; the default is time.Now.
func WithClock(now func() time.Time) Option {
	return func(v *Verifier) error {
		if now == nil {
			return errors.New("signedlink: the clock is nil")
		}
		v.clock = now
		return nil
	}
}

// WithExpectedBaseURL refuses links that do not start with baseURL (trailing "/" removed, as the
// minter does) and "/r/v2.". baseURL must be well-formed UTF-8.
func WithExpectedBaseURL(baseURL string) Option {
	return func(v *Verifier) error {
		if !utf8.ValidString(baseURL) {
			return errors.New("signedlink: the expected base URL is not UTF-8")
		}
		v.expectedBaseURL = strings.TrimRight(baseURL, "/")
		v.expectBaseURL = true
		return nil
	}
}

// WithExpectedKeyID refuses links for any other key identifier with UnknownKey. keyID must be
// well-formed UTF-8.
func WithExpectedKeyID(keyID string) Option {
	return func(v *Verifier) error {
		if !utf8.ValidString(keyID) {
			return errors.New("signedlink: the expected key identifier is not UTF-8")
		}
		v.expectedKeyID = keyID
		v.expectKeyID = true
		return nil
	}
}

// New returns a verifier with the key label "lnkv2", no leeway and the system clock, changed by
// opts; it fails when an option is out of range.
func New(opts ...Option) (*Verifier, error) {
	v := &Verifier{label: [5]byte{'l', 'n', 'k', 'v', '2'}, clock: time.Now}
	for _, opt := range opts {
		if err := opt(v); err != nil {
			return nil, err
		}
	}
	return v, nil
}

// Verify checks link with the secret that keys gives for its key identifier, at the clock's time.
func (v *Verifier) Verify(link string, keys KeyResolver) Result {
	return v.VerifyAt(link, keys, v.clock().Unix())
}

// VerifyAt checks link with the secret that keys gives for its key identifier, at now (Unix
// seconds); a nil keys knows no key. No input link makes it panic; a panic of keys passes through.
func (v *Verifier) VerifyAt(link string, keys KeyResolver, now int64) Result {
	if !utf8.ValidString(link) {
		return Result{Reason: Malformed}
	}
	f, ok := readFields(link)
	if !ok {
		return Result{Reason: Malformed}
	}
	splits, reason := v.candidateSplits(f.prefix)
	if reason != "" {
		return Result{Reason: reason}
	}
	best := UnknownKey
	var linkBytes []byte // the link's bytes, made once for the HMAC's input; not secret
	for _, split := range splits {
		keyID := f.prefix[split+len(route):]
		var secret []byte
		if keys != nil {
			secret = keys.SecretFor(keyID)
		}
		if len(secret) == 0 {
			continue // the library never mints under an empty secret
		}
		if linkBytes == nil {
			linkBytes = []byte(link)
		}
		kidAt := split + len(route)
		if !signatureMatches(secret, linkBytes[kidAt:f.signatureAt], linkBytes[f.payloadAt:], f.signature) {
			best = BadSignature
			continue
		}
		r := Result{
			BaseURL:    f.prefix[:split],
			KeyID:      keyID,
			ExpiresAt:  f.expiresAt,
			LinkNonce:  f.nonce,
			LinkRandom: f.random,
		}
		if v.expired(f.expiresAt, now) {
			r.Reason = Expired
			return r
		}
		claims, ok := openClaims(secret, v.label[:], linkBytes[kidAt:len(f.prefix)], f.blob)
		if !ok {
			r.Reason = CannotOpen
			return r
		}
		r.ClaimsJSON = claims
		return r
	}
	return Result{Reason: best}
}

// expired says whether now >= expiresAt + leeway, exactly, over the whole signed 64-bit range.
func (v *Verifier) expired(expiresAt, now int64) bool {
	if now < math.MinInt64+v.leeway {
		return false // now - leeway is below every expiry
	}
	return expiresAt <= now-v.leeway
}

// candidateSplits gives the offsets of the "/r/v2." after which the key identifier may start, or
// the reason for refusing the link. It reads the prefix a bounded number of times.
func (v *Verifier) candidateSplits(prefix string) ([]int, Reason) {
	if !strings.Contains(prefix, route) {
		return nil, Malformed
	}
	if v.expectBaseURL {
		if !strings.HasPrefix(prefix, v.expectedBaseURL+route) {
			return nil, BaseURLMismatch
		}
		split := len(v.expectedBaseURL)
		if v.expectKeyID && prefix[split+len(route):] != v.expectedKeyID {
			return nil, UnknownKey
		}
		return []int{split}, ""
	}
	if v.expectKeyID {
		if !strings.HasSuffix(prefix, route+v.expectedKeyID) {
			return nil, UnknownKey
		}
		return []int{len(prefix) - len(v.expectedKeyID) - len(route)}, ""
	}
	var found []int
	for at := 0; ; {
		i := strings.Index(prefix[at:], route)
		if i < 0 {
			return found, ""
		}
		if len(found) == MaxCandidates {
			return nil, Malformed
		}
		found = append(found, at+i)
		at += i + 1
	}
}

// fields is a link cut at its last five dots, with every field read and checked.
type fields struct {
	prefix      string // "<base>/r/v2.<kid>"
	expiresAt   int64
	nonce       string
	random      string
	signature   []byte
	blob        []byte
	signatureAt int // offset of the signature field
	payloadAt   int // offset of the payload field
}

func readFields(link string) (fields, bool) {
	var dots [5]int // dots[0] is the one after the key identifier
	end := len(link)
	for k := 4; k >= 0; k-- {
		end = strings.LastIndexByte(link[:end], '.')
		if end < 0 {
			return fields{}, false
		}
		dots[k] = end
	}
	f := fields{
		prefix:      link[:dots[0]],
		nonce:       link[dots[1]+1 : dots[2]],
		random:      link[dots[2]+1 : dots[3]],
		signatureAt: dots[3] + 1,
		payloadAt:   dots[4] + 1,
	}
	var ok bool
	if f.expiresAt, ok = parseExpiry(link[dots[0]+1 : dots[1]]); !ok {
		return fields{}, false
	}
	if len(f.nonce) != nonceChars || len(f.random) != randomChars ||
		dots[4]-dots[3]-1 != signatureChars {
		return fields{}, false
	}
	if _, ok = decodeBase64URL(f.nonce); !ok {
		return fields{}, false
	}
	if _, ok = decodeBase64URL(f.random); !ok {
		return fields{}, false
	}
	if f.signature, ok = decodeBase64URL(link[f.signatureAt:dots[4]]); !ok {
		return fields{}, false
	}
	if f.blob, ok = decodeBase64URL(link[f.payloadAt:]); !ok || len(f.blob) < sealNonceBytes+tagBytes {
		return fields{}, false
	}
	return f, true
}

// parseExpiry reads an optional "-" and decimal digits without leading zeros ("-0" included) that
// fit in a signed 64-bit value.
func parseExpiry(s string) (int64, bool) {
	digits := strings.TrimPrefix(s, "-")
	negative := len(digits) != len(s)
	if len(digits) == 0 || len(digits) > 19 || (digits[0] == '0' && (len(digits) > 1 || negative)) {
		return 0, false
	}
	var value int64 // accumulated as a negative number, so that math.MinInt64 fits
	for i := 0; i < len(digits); i++ {
		d := int64(digits[i]) - '0'
		if d < 0 || d > 9 || value < (math.MinInt64+d)/10 {
			return 0, false
		}
		value = value*10 - d
	}
	if negative {
		return value, true
	}
	if value == math.MinInt64 {
		return 0, false
	}
	return -value, true
}

// decodeBase64URL reads strict unpadded base64url: the RFC 4648 section 5 alphabet only, a length
// that is not 1 more than a multiple of 4, and zero unused trailing bits. The texts decoded here
// are not secret, so the lookup is fine.
func decodeBase64URL(s string) ([]byte, bool) {
	if len(s)%4 == 1 {
		return nil, false
	}
	out := make([]byte, 0, len(s)/4*3+2)
	var acc, bits uint
	for i := 0; i < len(s); i++ {
		c := s[i]
		var d uint
		switch {
		case c >= 'A' && c <= 'Z':
			d = uint(c - 'A')
		case c >= 'a' && c <= 'z':
			d = uint(c-'a') + 26
		case c >= '0' && c <= '9':
			d = uint(c-'0') + 52
		case c == '-':
			d = 62
		case c == '_':
			d = 63
		default:
			return nil, false
		}
		acc = acc<<6 | d
		bits += 6
		if bits >= 8 {
			bits -= 8
			out = append(out, byte(acc>>bits))
			acc &= 1<<bits - 1
		}
	}
	return out, acc == 0
}

// signatureMatches recomputes the signature of "v2." || signedHead || payload, where signedHead
// is "<kid>.<exp>.<nonce>.<random>.", and compares its first 16 bytes with the signature field in
// constant time.
func signatureMatches(secret, signedHead, payload, signature []byte) bool {
	var full [32]byte
	defer wipe(full[:])
	macSHA256(&full, secret, []byte("v2."), signedHead, payload)
	return subtle.ConstantTimeCompare(full[:signatureBytes], signature) == 1
}

// openClaims derives SHA-256(secret || label || kid) and opens the sealed blob, giving the claims
// text, or false when the tag does not verify or the text is not well-formed UTF-8. The derived key
// is wiped here; crypto/aes and crypto/cipher keep their expanded key in memory they do not clear.
func openClaims(secret, label, kid, blob []byte) (string, bool) {
	var key [32]byte
	var d digest
	defer wipe(key[:])
	d.reset()
	d.write(secret)
	d.write(label)
	d.write(kid)
	d.sum(&key)
	d.wipe()
	block, err := aes.NewCipher(key[:])
	if err != nil {
		return "", false
	}
	gcm, err := cipher.NewGCM(block)
	if err != nil {
		return "", false
	}
	plain, err := gcm.Open(nil, blob[:sealNonceBytes], blob[sealNonceBytes:], nil)
	if err != nil {
		return "", false
	}
	defer wipe(plain)
	if !utf8.Valid(plain) {
		return "", false
	}
	return string(plain), true
}
