package signedlink

import (
	"crypto/hmac"
	"crypto/sha256"
	"math"
	"strings"
	"testing"
	"time"
)

const testExpiry = 1767226200

var testLink = mintLink("secret-1", "k1", "https://links.example", "1767226200", []byte(`{"v":1}`))

func TestSettingsOutOfRangeAreRefused(t *testing.T) {
	for name, opt := range map[string]Option{
		"negative leeway":                  WithLeeway(-1),
		"short label":                      WithKeyLabel("lnkv"),
		"non-ASCII label":                  WithKeyLabel("lnk\xc3\xa9"),
		"nil clock":                        WithClock(nil),
		"expected base URL not UTF-8":      WithExpectedBaseURL("https://a\xff"),
		"expected key id with a surrogate": WithExpectedKeyID("k\xed\xa0\x80"),
	} {
		if v, err := New(opt); err == nil || v != nil {
			t.Errorf("%s: accepted", name)
		}
	}
	widest := mustNew(t, WithLeeway(math.MaxInt64))
	if r := widest.VerifyAt(testLink, OneSecret([]byte("secret-1")), math.MaxInt64); !r.Valid() {
		t.Errorf("widest leeway at the last second: %q", r.Reason)
	}
}

func TestClockDecidesWithoutExplicitTime(t *testing.T) {
	for _, c := range []struct {
		now  int64
		want Reason
	}{{testExpiry - 1, ""}, {testExpiry, Expired}} {
		v := mustNew(t, WithClock(func() time.Time { return time.Unix(c.now, 999999999) }))
		if got := v.Verify(testLink, OneSecret([]byte("secret-1"))).Reason; got != c.want {
			t.Errorf("at %d: got %q, want %q", c.now, got, c.want)
		}
	}
	if got := mustNew(t).Verify(testLink, OneSecret([]byte("secret-1"))).Reason; got != Expired {
		t.Errorf("system clock: got %q", got)
	}
}

func TestKeyLookupSeesEachCandidateAndKeepsTheSecret(t *testing.T) {
	// The base URL holds the route too, so "x/r/v2.k1" is tried before "k1".
	link := mintLink("secret-1", "k1", "https://h/r/v2.x", "1767226200", []byte(`{}`))
	secret := []byte("secret-1")
	var asked []string
	r := mustNew(t).VerifyAt(link, KeyResolverFunc(func(kid string) []byte {
		asked = append(asked, kid)
		return secret
	}), 0)
	if !r.Valid() || r.BaseURL != "https://h/r/v2.x" || r.KeyID != "k1" {
		t.Errorf("got %+v", r)
	}
	if strings.Join(asked, " ") != "x/r/v2.k1 k1" || string(secret) != "secret-1" {
		t.Errorf("asked %q, secret now %q", asked, secret)
	}
	for _, c := range []struct {
		secret []byte
		want   Reason
	}{{[]byte("secret-2"), BadSignature}, {[]byte{}, UnknownKey}, {nil, UnknownKey}} {
		if got := mustNew(t).VerifyAt(testLink, OneSecret(c.secret), 0).Reason; got != c.want {
			t.Errorf("secret %q: got %q, want %q", c.secret, got, c.want)
		}
	}
	if got := mustNew(t).VerifyAt(testLink, nil, 0).Reason; got != UnknownKey {
		t.Errorf("no resolver: got %q", got)
	}
	// A malformed link is refused before the lookup is asked anything.
	panics := KeyResolverFunc(func(string) []byte { panic("asked") })
	if got := mustNew(t).VerifyAt("x", panics, 0).Reason; got != Malformed {
		t.Errorf("got %q", got)
	}
}

// The HMAC written out here gives crypto/hmac's bytes for keys shorter than, as long as and
// longer than a block, over messages given in several parts.
func TestMACMatchesCryptoHMAC(t *testing.T) {
	message := []byte(strings.Repeat("v2.kid.1767226200.", 20))
	for keyLen := 0; keyLen <= 2*blockBytes+1; keyLen++ {
		key := make([]byte, keyLen)
		for i := range key {
			key[i] = byte(31*i + 7)
		}
		for _, cut := range []int{0, 1, 64, len(message)} {
			var got [sha256.Size]byte
			macSHA256(&got, key, message[:cut], message[cut:])
			want := hmac.New(sha256.New, key)
			want.Write(message)
			if !hmac.Equal(got[:], want.Sum(nil)) {
				t.Fatalf("key of %d bytes, message cut at %d", keyLen, cut)
			}
		}
	}
}

// The SHA-256 written out here gives crypto/sha256's bytes for every length up to three blocks,
// written whole and in two parts.
func TestDigestMatchesCryptoSHA256(t *testing.T) {
	data := make([]byte, 3*blockBytes+1)
	for i := range data {
		data[i] = byte(17*i + 3)
	}
	for n := 0; n <= len(data); n++ {
		want := sha256.Sum256(data[:n])
		for _, cut := range []int{0, n / 2, n} {
			var d digest
			var got [32]byte
			d.reset()
			d.write(data[:cut])
			d.write(data[cut:n])
			d.sum(&got)
			if got != want {
				t.Fatalf("%d bytes, cut at %d", n, cut)
			}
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
		v := mustNew(t, WithExpectedBaseURL(c.base), WithExpectedKeyID(c.kid))
		if got := v.VerifyAt(routed, OneSecret([]byte("secret-1")), 0).Reason; got != c.want {
			t.Errorf("%s %s: got %q, want %q", c.base, c.kid, got, c.want)
		}
	}
}
