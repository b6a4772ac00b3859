// Package signedlink checks signed links on a server and opens their sealed claims, with
// HMAC-SHA-256 (RFC 2104), SHA-256 (FIPS 180-4) and AES-256-GCM (NIST SP 800-38D) from the
// standard library.
//
// A link reads <base>/r/v2.<kid>.<exp>.<nonce>.<random>.<signature>.<payload>. The signature is
// the first 16 bytes of HMAC-SHA-256, keyed by the secret's bytes, over
// "v2.<kid>.<exp>.<nonce>.<random>.<payload>"; the payload is the base64url text of a 12-byte
// nonce, the AES-256-GCM ciphertext of the claims JSON and its 16-byte tag, sealed without
// associated data under SHA-256(secret || key label || kid). The base URL and the route are not
// signed. docs/verifying-links.md in the project holds the reading rules this package follows.
package signedlink

import (
	"context"
	"encoding/json"
	"math"
	"strings"
	"time"
	"unicode/utf8"
)

// MaxCandidates is how many "/r/v2." splits are tried when neither a base URL nor a key
// identifier is expected; each costs one key lookup and one HMAC over the link.
const MaxCandidates = 8

// DefaultMaxLinkLength is the longest link, in bytes, that a Verifier reads unless
// WithMaxLinkLength says otherwise; longer ones are Malformed before any other work.
const DefaultMaxLinkLength = 8192

const (
	route          = "/r/v2."
	nonceChars     = 16
	randomChars    = 24
	signatureChars = 22
	signatureBytes = 16
	sealNonceBytes = 12
	tagBytes       = 16
)

// Result is the outcome of one check. Valid is true only for a link that verified, has not expired
// and whose claims opened; otherwise Reason says why it was refused. BaseURL, KeyID, ExpiresAt,
// LinkNonce and LinkRandom are set once the signature verified (Valid, Expired, CannotOpen),
// ClaimsJSON only for a valid link, Cause only for KeyLookupFailed. The zero Result is not valid.
type Result struct {
	Valid      bool
	Reason     Reason // empty when Valid
	BaseURL    string // the text before "/r/v2."; not signed
	KeyID      string
	ExpiresAt  int64 // Unix seconds
	LinkNonce  string
	LinkRandom string
	ClaimsJSON string // exactly as sealed
	Cause      error  // the key lookup's error
}

// Err returns nil for a valid link, else a *RefusalError with r's reason and cause. The zero
// Result, which no check returns with a nil error, gives ErrNoVerifier.
func (r Result) Err() error {
	switch {
	case r.Valid:
		return nil
	case r.Reason == "":
		return ErrNoVerifier
	}
	return &RefusalError{Reason: r.Reason, Cause: r.Cause}
}

// DecodeClaims parses the claims of a valid link into v, as json.Unmarshal does; for any other
// result it returns r.Err().
func (r Result) DecodeClaims(v any) error {
	if !r.Valid {
		return r.Err()
	}
	return json.Unmarshal([]byte(r.ClaimsJSON), v)
}

// Verifier checks links against fixed settings and a key lookup; it is safe for concurrent use.
// Make one with New: a Verifier that New did not make refuses to check anything (ErrNoVerifier).
type Verifier struct {
	keys            KeyResolver
	label           [5]byte
	leeway          int64
	maxLen          int
	clock           func() time.Time
	expectedBaseURL string
	expectBaseURL   bool
	expectedKeyID   string
	expectKeyID     bool
}

// An Option changes one setting of a Verifier; New checks it.
type Option func(*Verifier) error

// WithKeyLabel sets the key label: exactly 5 bytes, each an ASCII letter or digit, "-", ".", "_"
// or "~". The default is "lnkv2"; it must be the label the links were minted with.
func WithKeyLabel(label string) Option {
	return func(v *Verifier) error {
		if len(label) != len(v.label) {
			return settingError("the key label is 5 bytes, not %d", len(label))
		}
		for i := 0; i < len(label); i++ {
			if !unreserved(label[i]) {
				return settingError("the key label holds a byte other than letters, digits and -._~")
			}
		}
		copy(v.label[:], label)
		return nil
	}
}

func unreserved(c byte) bool {
	return c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9' ||
		c == '-' || c == '.' || c == '_' || c == '~'
}

// WithLeewaySeconds sets how many seconds after its expiry a link is still accepted: any
// int64 from 0 up. The default is 0.
func WithLeewaySeconds(seconds int64) Option {
	return func(v *Verifier) error {
		if seconds < 0 {
			return settingError("the leeway is negative")
		}
		v.leeway = seconds
		return nil
	}
}

// WithLeeway sets the leeway as a duration of whole seconds, 0 or more (30*time.Second); a
// duration that is not whole seconds is refused, so that a count of another unit cannot pass.
func WithLeeway(d time.Duration) Option {
	return func(v *Verifier) error {
		if d%time.Second != 0 {
			return settingError("the leeway %v is not whole seconds", d)
		}
		return WithLeewaySeconds(int64(d / time.Second))(v)
	}
}

// WithMaxLinkLength sets the longest link, in bytes, that is read (1 or more; the default is
// DefaultMaxLinkLength). A longer link is Malformed before any other work.
func WithMaxLinkLength(n int) Option {
	return func(v *Verifier) error {
		if n < 1 {
			return settingError("the maximum link length is less than 1")
		}
		v.maxLen = n
		return nil
	}
}

// WithClock sets the clock that Verify reads; the default is time.Now.
func WithClock(now func() time.Time) Option {
	return func(v *Verifier) error {
		if now == nil {
			return settingError("the clock is nil")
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
			return settingError("the expected base URL is not UTF-8")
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
			return settingError("the expected key identifier is not UTF-8")
		}
		v.expectedKeyID = keyID
		v.expectKeyID = true
		return nil
	}
}

// New returns a verifier that looks secrets up through keys, with the key label "lnkv2", no
// leeway, links of up to DefaultMaxLinkLength bytes and the system clock, changed by opts. It
// fails (ErrInvalidSetting) when keys is missing (nil, or a nil function or pointer) or an option
// is nil or out of range.
func New(keys KeyResolver, opts ...Option) (*Verifier, error) {
	if missing(keys) {
		return nil, settingError("the key lookup is missing")
	}
	v := &Verifier{keys: keys, label: [5]byte{'l', 'n', 'k', 'v', '2'}, maxLen: DefaultMaxLinkLength,
		clock: time.Now}
	for _, opt := range opts {
		if opt == nil {
			return nil, settingError("a nil option")
		}
		if err := opt(v); err != nil {
			return nil, err
		}
	}
	return v, nil
}

// Verify checks link at the clock's time; see VerifyAtUnix.
func (v *Verifier) Verify(ctx context.Context, link string) (Result, error) {
	if v == nil || v.keys == nil {
		return Result{}, ErrNoVerifier
	}
	return v.VerifyAtUnix(ctx, link, v.clock().Unix())
}

// VerifyAt checks link at the time now; see VerifyAtUnix.
func (v *Verifier) VerifyAt(ctx context.Context, link string, now time.Time) (Result, error) {
	return v.VerifyAtUnix(ctx, link, now.Unix())
}

// VerifyAtUnix checks link at now (Unix seconds, any int64), looking secrets up with ctx. The
// error is nil exactly when the result is Valid; a refusal's error is a *RefusalError (see
// Result.Err), and a Verifier that New did not make gives ErrNoVerifier. No input link makes it
// panic; a panic of the key lookup passes through.
func (v *Verifier) VerifyAtUnix(ctx context.Context, link string, now int64) (Result, error) {
	if v == nil || v.keys == nil {
		return Result{}, ErrNoVerifier
	}
	if ctx == nil {
		ctx = context.Background()
	}
	r := v.check(ctx, link, now)
	return r, r.Err()
}

func (v *Verifier) check(ctx context.Context, link string, now int64) Result {
	if len(link) > v.maxLen || !utf8.ValidString(link) {
		return Result{Reason: Malformed}
	}
	w := getWork()
	defer putWork(w)
	w.link = append(w.link[:0], link...)
	f, ok := w.readFields(link)
	if !ok {
		return Result{Reason: Malformed}
	}
	var splitsBuf [MaxCandidates]int
	splits, reason := v.candidateSplits(splitsBuf[:0], f.prefix)
	if reason != "" {
		return Result{Reason: reason}
	}
	best := UnknownKey
	for _, split := range splits {
		kidAt := split + len(route)
		keyID := f.prefix[kidAt:]
		secret, err := v.keys.SecretFor(ctx, keyID)
		if err != nil {
			return Result{Reason: KeyLookupFailed, Cause: err}
		}
		if len(secret) == 0 {
			continue // the library never mints under an empty secret
		}
		if !w.signatureMatches(secret, w.link[kidAt:f.signatureAt], w.link[f.payloadAt:], f.signature) {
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
		claims, ok := w.openClaims(secret, v.label[:], w.link[kidAt:len(f.prefix)], f.blob)
		if !ok {
			r.Reason = CannotOpen
			return r
		}
		r.Valid, r.ClaimsJSON = true, claims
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

// candidateSplits appends to found the offsets of the "/r/v2." after which the key identifier may
// start, or gives the reason for refusing the link. It reads the prefix a bounded number of times.
func (v *Verifier) candidateSplits(found []int, prefix string) ([]int, Reason) {
	if !strings.Contains(prefix, route) {
		return nil, Malformed
	}
	if v.expectBaseURL {
		if !strings.HasPrefix(prefix, v.expectedBaseURL) || !strings.HasPrefix(prefix[len(v.expectedBaseURL):], route) {
			return nil, BaseURLMismatch
		}
		split := len(v.expectedBaseURL)
		if v.expectKeyID && prefix[split+len(route):] != v.expectedKeyID {
			return nil, UnknownKey
		}
		return append(found, split), ""
	}
	if v.expectKeyID {
		if !strings.HasSuffix(prefix, v.expectedKeyID) || !strings.HasSuffix(prefix[:len(prefix)-len(v.expectedKeyID)], route) {
			return nil, UnknownKey
		}
		return append(found, len(prefix)-len(v.expectedKeyID)-len(route)), ""
	}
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

// readFields cuts link, whose bytes are in w.link, and decodes its fields into w's buffers.
func (w *work) readFields(link string) (fields, bool) {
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
	b := w.link
	if _, ok = decodeBase64URL(w.check[:], b[dots[1]+1:dots[2]]); !ok {
		return fields{}, false
	}
	if _, ok = decodeBase64URL(w.check[:], b[dots[2]+1:dots[3]]); !ok {
		return fields{}, false
	}
	if _, ok = decodeBase64URL(w.sig[:], b[f.signatureAt:dots[4]]); !ok {
		return fields{}, false
	}
	f.signature = w.sig[:signatureBytes]
	payload := b[f.payloadAt:]
	need := strictBase64.DecodedLen(len(payload))
	if cap(w.blob) < need {
		w.blob = make([]byte, need)
	}
	n, ok := decodeBase64URL(w.blob[:need], payload)
	if !ok || n < sealNonceBytes+tagBytes {
		return fields{}, false
	}
	f.blob = w.blob[:n]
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
