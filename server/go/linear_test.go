package signedlink

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/hmac"
	"crypto/sha256"
	"encoding/base64"
	"math"
	"runtime"
	"strings"
	"testing"
	"time"
)

// mintLink builds a link the way the library does, from fixed random bytes, so that tests can
// sign and seal whatever they need (claims that are not UTF-8, a huge key identifier).
func mintLink(secret, keyID, baseURL string, expiresAt string, claims []byte) string {
	b64 := base64.RawURLEncoding.EncodeToString
	nonce := b64(make([]byte, 12))
	random := b64(make([]byte, 18))
	sealNonce := make([]byte, 12)
	key := sha256.Sum256([]byte(secret + "lnkv2" + keyID))
	block, _ := aes.NewCipher(key[:])
	gcm, _ := cipher.NewGCM(block)
	payload := b64(gcm.Seal(append([]byte(nil), sealNonce...), sealNonce, claims, nil))
	tail := expiresAt + "." + nonce + "." + random
	mac := hmac.New(sha256.New, []byte(secret))
	mac.Write([]byte("v2." + keyID + "." + tail + "." + payload))
	return baseURL + "/r/v2." + keyID + "." + tail + "." + b64(mac.Sum(nil)[:16]) + "." + payload
}

// TestLinearTime checks links of about 1 MB built to make a careless reader quadratic: a flood of
// "/r/v2." before the key identifier (in the base URL or inside a signed key identifier), a flood
// of dots, the most candidate splits each followed by a long key identifier, a long signed
// payload, under each setting. Each is timed against the same shape 16 times shorter: linear
// work takes about 16 times as long, a quadratic step 256 times. Each time is the least
// processor time of the test's thread over seven checks, run alternately with the shorter
// link's: it does not count what other processes or the collector's own threads ran. Measured
// on two cores with three other busy processes: 9 to 22; a re-check of the text before every
// 4 KB gave 67 to 88 where the linear work did not hide it. The bound is 64.
func TestLinearTime(t *testing.T) {
	const mb = 1 << 20
	const shorter = 16
	const bound = 4 * shorter
	const secret = "secret-1"
	flood := func(n int) string { return strings.Repeat(route, n/len(route)) }
	tail := strings.TrimPrefix(mintLink(secret, "k1", "", "1767226200", []byte(`{"v":1}`)), "/r/v2.k1")
	cases := []struct {
		name string
		link func(n int) string // a link of about n bytes
		want [3]Reason          // nothing expected, key id "k1" expected, base URL expected
	}{
		{"route flood in the base URL", func(n int) string { return flood(n) + "k1" + tail },
			[3]Reason{Malformed, "", BaseURLMismatch}},
		{"route flood in a signed key identifier", func(n int) string {
			return mintLink(secret, flood(n), "https://links.example", "1767226200", []byte(`{}`))
		}, [3]Reason{Malformed, UnknownKey, ""}},
		{"dots in the key identifier", func(n int) string {
			return "https://links.example/r/v2." + strings.Repeat(".", n) + "k1" + tail
		}, [3]Reason{BadSignature, UnknownKey, BadSignature}},
		{"only dots", func(n int) string { return strings.Repeat(".", n) },
			[3]Reason{Malformed, Malformed, Malformed}},
		{"eight candidates, each before a long key identifier", func(n int) string {
			return "https://links.example" + strings.Repeat(route, 8) + strings.Repeat("a", n) + tail
		}, [3]Reason{BadSignature, UnknownKey, BadSignature}},
		{"long signed payload", func(n int) string {
			return mintLink(secret, "k1", "https://links.example", "1767226200", make([]byte, 3*n/4))
		}, [3]Reason{"", "", ""}},
	}
	// The links are far above the default length limit, which would refuse them at once.
	keys := OneSecret([]byte(secret))
	long := WithMaxLinkLength(4 * mb)
	verifiers := [3]*Verifier{
		mustNew(t, keys, long),
		mustNew(t, keys, long, WithExpectedKeyID("k1")),
		mustNew(t, keys, long, WithExpectedBaseURL("https://links.example")),
	}
	processTime, unlock := lockedThreadTime()
	defer unlock()
	for _, c := range cases {
		small, big := c.link(mb/shorter), c.link(mb)
		if len(big) < mb {
			t.Fatalf("%s: only %d bytes", c.name, len(big))
		}
		for i, v := range verifiers {
			for _, link := range []string{small, big} {
				if got := verifyAt(t, v, link, 0).Reason; got != c.want[i] {
					t.Errorf("%s, setting %d, %d bytes: got %q, want %q", c.name, i, len(link), got, c.want[i])
				}
			}
			least := [2]time.Duration{math.MaxInt64, math.MaxInt64}
			for run := 0; run < 7; run++ {
				for k, link := range []string{small, big} {
					started := processTime()
					verifyAt(t, v, link, 0)
					if took := processTime() - started; took < least[k] {
						least[k] = took
					}
				}
			}
			if least[1] >= bound*least[0] && least[1] >= bound*time.Microsecond {
				t.Errorf("%s, setting %d: %d bytes took %v, %d bytes %v", c.name, i, len(big), least[1],
					len(small), least[0])
			}
		}
	}
}

// TestMemoryPerCheck bounds what one check of a 1 MB link allocates: its bytes for the HMAC, the
// decoded payload and the claims, about 2.5 times its length, and no more than 4 times.
func TestMemoryPerCheck(t *testing.T) {
	const mb = 1 << 20
	link := mintLink("secret-1", "k1", "https://links.example", "1767226200", make([]byte, 3*mb/4))
	v := mustNew(t, OneSecret([]byte("secret-1")), WithMaxLinkLength(2*mb))
	var before, after runtime.MemStats
	for i := 0; i < 2; i++ { // the second time with the pool warm, as a server runs
		runtime.ReadMemStats(&before)
		if r := verifyAt(t, v, link, 0); !r.Valid {
			t.Fatal(r.Reason)
		}
		runtime.ReadMemStats(&after)
	}
	grew := after.TotalAlloc - before.TotalAlloc
	if grew > 4*uint64(len(link)) {
		t.Errorf("a check of %d bytes allocated %d", len(link), grew)
	}
	t.Logf("a check of %d bytes allocated %d (%.2f times)", len(link), grew, float64(grew)/float64(len(link)))
}
