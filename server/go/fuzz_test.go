package signedlink

import (
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"unicode/utf8"
)

// FuzzVerifyAt reads any text as a link under each setting: it never panics, and whenever the
// signature verified the result's fields are the link's own text, in order.
func FuzzVerifyAt(f *testing.F) {
	var file struct {
		Cases []validCase `json:"cases"`
	}
	readJSON(f, filepath.Join("..", "..", "vectors", "links.json"), &file)
	for _, c := range file.Cases {
		f.Add(c.Link, c.Now, int64(0))
	}
	f.Add("/r/v2..0.AAAAAAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAA.", int64(0), int64(1))
	settings := [][]Option{nil, {WithExpectedKeyID("k1")}, {WithExpectedBaseURL("https://links.example")}}
	keys := OneSecret([]byte("secret-1"))
	f.Fuzz(func(t *testing.T, link string, now, leeway int64) {
		if leeway < 0 {
			leeway = ^leeway // every leeway the verifier takes, from every input
		}
		for _, opts := range settings {
			// Past the default length limit too, so that every reader below it sees long inputs.
			v := mustNew(t, keys, append(opts, WithLeewaySeconds(leeway), WithMaxLinkLength(1<<30))...)
			r := verifyAt(t, v, link, now)
			if r.LinkNonce == "" {
				continue // refused before the signature verified
			}
			read := strings.Join([]string{r.BaseURL + route + r.KeyID,
				strconv.FormatInt(r.ExpiresAt, 10), r.LinkNonce, r.LinkRandom, ""}, ".")
			if !strings.HasPrefix(link, read) || (r.Valid && !utf8.ValidString(r.ClaimsJSON)) {
				t.Fatalf("%q read as %+v", link, r)
			}
		}
	})
}
