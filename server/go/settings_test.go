package signedlink

import (
	"context"
	"crypto/hmac"
	"crypto/sha256"
	"errors"
	"math"
	"strings"
	"testing"
	"time"
)

const testExpiry = 1767226200

var testLink = mintLink("secret-1", "k1", "https://links.example", "1767226200", []byte(`{"v":1}`))

var testKeys = Secrets{"k1": []byte("secret-1")}

func TestSettingsOutOfRangeAreRefused(t *testing.T) {
	var nilFunc KeyResolverFunc
	var nilTable *keyTable
	for _, c := range []struct {
		name string
		keys KeyResolver
		opt  Option
	}{
		{"negative leeway", testKeys, WithLeewaySeconds(-1)},
		{"negative leeway duration", testKeys, WithLeeway(-time.Second)},
		{"leeway not whole seconds", testKeys, WithLeeway(30 * time.Millisecond)},
		{"label not of the allowed bytes", testKeys, WithKeyLabel("lnk+2")},
		{"nil clock", testKeys, WithClock(nil)},
		{"nil option", testKeys, nil},
		{"max link length 0", testKeys, WithMaxLinkLength(0)},
		{"expected key id with a surrogate", testKeys, WithExpectedKeyID("k\xed\xa0\x80")},
		{"nil lookup", nil, WithLeewaySeconds(0)},
		{"nil KeyResolverFunc", nilFunc, WithLeewaySeconds(0)},
		{"nil pointer as the lookup", nilTable, WithLeewaySeconds(0)},
	} {
		if v, err := New(c.keys, c.opt); !errors.Is(err, ErrInvalidSetting) || v != nil {
			t.Errorf("%s: got %v, %v", c.name, v, err)
		}
	}
	if _, err := New(Secrets(nil)); err != nil {
		t.Errorf("a nil table is a table without keys: %v", err)
	}
	widest := mustNew(t, testKeys, WithLeewaySeconds(math.MaxInt64))
	if r := verifyAt(t, widest, testLink, math.MaxInt64); !r.Valid {
		t.Errorf("widest leeway at the last second: %q", r.Reason)
	}
	v := mustNew(t, testKeys, WithLeeway(2*time.Second))
	if r := verifyAt(t, v, testLink, testExpiry+1); !r.Valid {
		t.Errorf("a leeway of 2s, one second past the expiry: %q", r.Reason)
	}
}

// Nothing that New did not make checks a link, and none of it panics.
func TestNoVerifierGivesAnError(t *testing.T) {
	ctx := context.Background()
	var nilVerifier *Verifier
	for name, v := range map[string]*Verifier{"nil": nilVerifier, "zero": {}} {
		for _, verify := range []func() (Result, error){
			func() (Result, error) { return v.Verify(ctx, testLink) },
			func() (Result, error) { return v.VerifyAt(ctx, testLink, time.Unix(0, 0)) },
			func() (Result, error) { return v.VerifyAtUnix(ctx, testLink, 0) },
		} {
			if r, err := verify(); r.Valid || !errors.Is(err, ErrNoVerifier) || !errors.Is(err, ErrInvalidSetting) {
				t.Errorf("%s verifier: %+v, %v", name, r, err)
			}
		}
	}
	if secret, err := KeyResolverFunc(nil).SecretFor(ctx, "k1"); secret != nil || err == nil {
		t.Errorf("nil KeyResolverFunc: %q, %v", secret, err)
	}
	if err := (Result{}).Err(); !errors.Is(err, ErrNoVerifier) {
		t.Errorf("the zero Result: %v", err)
	}
}

func TestClockDecides(t *testing.T) {
	for _, c := range []struct {
		now  int64
		want Reason
	}{{testExpiry - 1, ""}, {testExpiry, Expired}} {
		at := time.Unix(c.now, 999999999)
		v := mustNew(t, testKeys, WithClock(func() time.Time { return at }))
		r1, _ := v.Verify(context.Background(), testLink)
		r2, _ := mustNew(t, testKeys).VerifyAt(context.Background(), testLink, at)
		if r1.Reason != c.want || r2.Reason != c.want {
			t.Errorf("at %d: got %q and %q, want %q", c.now, r1.Reason, r2.Reason, c.want)
		}
	}
	if r, _ := mustNew(t, testKeys).Verify(context.TODO(), testLink); r.Reason != Expired {
		t.Errorf("system clock: got %q", r.Reason)
	}
}

// Refusals are errors: each matches its reason's sentinel and ErrRefused, and a failed lookup
// wraps its cause; the result keeps the fields the signature vouches for.
func TestRefusalsAreErrors(t *testing.T) {
	down := errors.New("the key store is down")
	var got context.Context
	failing := KeyResolverFunc(func(ctx context.Context, kid string) ([]byte, error) {
		got = ctx
		return []byte("secret-1"), down // an error wins over a secret
	})
	type key struct{}
	ctx := context.WithValue(context.Background(), key{}, "request")
	r, err := mustNew(t, failing).VerifyAtUnix(ctx, testLink, 0)
	var refusal *RefusalError
	if r.Reason != KeyLookupFailed || r.Cause != down || !errors.As(err, &refusal) ||
		refusal.Reason != KeyLookupFailed || !errors.Is(err, ErrKeyLookupFailed) ||
		!errors.Is(err, down) || errors.Unwrap(err) != down || !errors.Is(err, ErrRefused) ||
		errors.Is(err, ErrInvalidSetting) || r.KeyID != "" {
		t.Errorf("failed lookup: %+v, %v", r, err)
	}
	if got != ctx {
		t.Error("the lookup did not get Verify's context")
	}
	r, err = mustNew(t, testKeys).VerifyAtUnix(ctx, testLink, testExpiry)
	if !errors.Is(err, ErrExpired) || errors.Is(err, ErrBadSignature) || r.KeyID != "k1" ||
		r.ExpiresAt != testExpiry || r.ClaimsJSON != "" || err.Error() != "signedlink: EXPIRED" {
		t.Errorf("expired: %+v, %v", r, err)
	}
	for reason, sentinel := range sentinels {
		if !errors.Is(&RefusalError{Reason: reason}, sentinel) || reason.Err() != sentinel {
			t.Errorf("%s: not its sentinel", reason)
		}
	}
	r, err = mustNew(t, testKeys).VerifyAtUnix(nil, testLink, 0) // a nil context is taken as Background
	var claims struct{ V int }
	if err != nil || r.DecodeClaims(&claims) != nil || claims.V != 1 {
		t.Errorf("valid: %+v, %v, claims %+v", r, err, claims)
	}
	if err := (Result{Reason: Expired}).DecodeClaims(&claims); !errors.Is(err, ErrExpired) {
		t.Errorf("claims of a refused link: %v", err)
	}
}

func TestKeyLookupSeesEachCandidateAndKeepsTheSecret(t *testing.T) {
	// The base URL holds the route too, so "x/r/v2.k1" is tried before "k1".
	link := mintLink("secret-1", "k1", "https://h/r/v2.x", "1767226200", []byte(`{}`))
	secret := []byte("secret-1")
	var asked []string
	r := verifyAt(t, mustNew(t, KeyResolverFunc(func(_ context.Context, kid string) ([]byte, error) {
		asked = append(asked, kid)
		return secret, nil
	})), link, 0)
	if !r.Valid || r.BaseURL != "https://h/r/v2.x" || r.KeyID != "k1" {
		t.Errorf("got %+v", r)
	}
	if strings.Join(asked, " ") != "x/r/v2.k1 k1" || string(secret) != "secret-1" {
		t.Errorf("asked %q, secret now %q", asked, secret)
	}
	for _, c := range []struct {
		secret []byte
		want   Reason
	}{{[]byte("secret-2"), BadSignature}, {[]byte{}, UnknownKey}, {nil, UnknownKey}} {
		if got := verifyAt(t, mustNew(t, OneSecret(c.secret)), testLink, 0).Reason; got != c.want {
			t.Errorf("secret %q: got %q, want %q", c.secret, got, c.want)
		}
	}
	// A malformed link is refused before the lookup is asked anything.
	panics := KeyResolverFunc(func(context.Context, string) ([]byte, error) { panic("asked") })
	if got := verifyAt(t, mustNew(t, panics), "x", 0).Reason; got != Malformed {
		t.Errorf("got %q", got)
	}
}

// The HMAC (of "v2." and the message) gives crypto/hmac's bytes for keys shorter than, as long as and longer than a block,
// over messages cut in several places; the hash without a buffer gives crypto/sha256's bytes for
// every length up to three blocks.
func TestCryptoMatchesTheStandardLibrary(t *testing.T) {
	w := getWork()
	defer putWork(w)
	message := []byte(strings.Repeat("v2.kid.1767226200.", 20))
	for keyLen := 0; keyLen <= 2*blockBytes+1; keyLen++ {
		key := make([]byte, keyLen)
		for i := range key {
			key[i] = byte(31*i + 7)
		}
		mac := hmac.New(sha256.New, key)
		mac.Write([]byte("v2."))
		mac.Write(message)
		want := mac.Sum(nil)
		for _, cut := range []int{0, 1, 64, len(message)} {
			if !w.signatureMatches(key, message[:cut], message[cut:], want[:signatureBytes]) ||
				w.signatureMatches(key, message[:cut], message[cut:], want[1:signatureBytes+1]) {
				t.Fatalf("key of %d bytes, message cut at %d", keyLen, cut)
			}
		}
	}
	data := make([]byte, 3*blockBytes+1)
	for i := range data {
		data[i] = byte(17*i + 3)
	}
	for n := 0; n <= len(data); n++ {
		want := sha256.Sum256(data[:n])
		var got [32]byte
		if !w.sumWithoutBuffer(got[:], data[:n/2], data[n/2:n]) || got != want {
			t.Fatalf("%d bytes", n)
		}
	}
}

func TestBaseURLIsCheckedBeforeKeyID(t *testing.T) {
	routed := mintLink("secret-1", "k/r/v2.x", "https://b", "1767226200", []byte(`{}`))
	for _, c := range []struct {
		base, kid string
		want      Reason
	}{
		{"https://b/", "k/r/v2.x", ""},
		{"https://b", "x", UnknownKey},
		{"https://b/r/v2.k", "x", BadSignature}, // the pinned split is not the signed one
		{"https://c", "x", BaseURLMismatch},
	} {
		v := mustNew(t, OneSecret([]byte("secret-1")), WithExpectedBaseURL(c.base), WithExpectedKeyID(c.kid))
		if got := verifyAt(t, v, routed, 0).Reason; got != c.want {
			t.Errorf("%s %s: got %q, want %q", c.base, c.kid, got, c.want)
		}
	}
}
