package signedlink

import (
	"bytes"
	"math/rand"
	"testing"
)

// referenceBase64URL is the strict unpadded base64url reader written out bit by bit: the RFC 4648
// section 5 alphabet only, a length that is not 1 more than a multiple of 4, and zero unused
// trailing bits.
func referenceBase64URL(s string) ([]byte, bool) {
	if len(s)%4 == 1 {
		return nil, false
	}
	var out []byte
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

// The decoder agrees with the reference on every text of up to 3 characters from a small
// alphabet that holds the edge cases (padding, line breaks, the standard alphabet's "+" and "/",
// a byte above 0x7F), and on random longer texts of the same characters.
func TestBase64URLMatchesTheReference(t *testing.T) {
	const chars = "AQgw_-+/=\r\n \x80.9z"
	check := func(s string) {
		dst := make([]byte, strictBase64.DecodedLen(len(s)))
		n, ok := decodeBase64URL(dst, []byte(s))
		want, wantOK := referenceBase64URL(s)
		if ok != wantOK || (ok && !bytes.Equal(dst[:n], want)) {
			t.Fatalf("%q: got %x %v, want %x %v", s, dst[:n], ok, want, wantOK)
		}
	}
	var walk func(prefix string, depth int)
	walk = func(prefix string, depth int) {
		check(prefix)
		if depth > 0 {
			for i := 0; i < len(chars); i++ {
				walk(prefix+chars[i:i+1], depth-1)
			}
		}
	}
	walk("", 3)
	rng := rand.New(rand.NewSource(1))
	for i := 0; i < 20000; i++ {
		b := make([]byte, 4+rng.Intn(40))
		for j := range b {
			b[j] = "AQgw_-9z"[rng.Intn(8)]
			if rng.Intn(60) == 0 {
				b[j] = chars[rng.Intn(len(chars))]
			}
		}
		check(string(b))
	}
}
