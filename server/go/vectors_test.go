package signedlink

import (
	"context"
	"encoding/json"
	"errors"
	"math"
	"os"
	"path/filepath"
	"testing"
)

// linksFile is the project's vector file, read from the repository this module sits in.
var linksFile = filepath.Join("..", "..", "vectors", "links.json")

type validCase struct {
	Name       string `json:"name"`
	Secret     string `json:"secret"`
	KeyID      string `json:"kid"`
	BaseURL    string `json:"base_url"`
	Now        int64  `json:"now"`
	ExpiresAt  int64  `json:"expires_at"`
	LinkNonce  string `json:"link_nonce"`
	LinkRandom string `json:"link_random"`
	ClaimsJSON string `json:"claims_json"`
	Link       string `json:"link"`
}

type invalidCase struct {
	Name    string  `json:"name"`
	Secret  string  `json:"secret"`
	KeyID   string  `json:"kid"`
	Link    string  `json:"link"`
	Reason  Reason  `json:"reason"`
	Now     *int64  `json:"now"`
	Leeway  int64   `json:"leeway"`
	BaseURL *string `json:"base_url"`
}

// readJSON reads one of the project's vector files. A copy of this module outside the project's
// repository (as the Go tools fetch it) has none, and skips the tests that need them.
func readJSON(t testing.TB, path string, into any) {
	t.Helper()
	data, err := os.ReadFile(path)
	if errors.Is(err, os.ErrNotExist) {
		if _, rootErr := os.Stat(filepath.Join("..", "..", "CMakeLists.txt")); errors.Is(rootErr, os.ErrNotExist) {
			t.Skip("outside the project's repository there are no vector files")
		}
	}
	if err != nil {
		t.Fatal(err)
	}
	if err := json.Unmarshal(data, into); err != nil {
		t.Fatalf("%s: %v", path, err)
	}
}

func mustNew(t testing.TB, keys KeyResolver, opts ...Option) *Verifier {
	t.Helper()
	v, err := New(keys, opts...)
	if err != nil {
		t.Fatal(err)
	}
	return v
}

// onlyKey resolves secret for keyID and nothing for every other key identifier.
func onlyKey(keyID, secret string) KeyResolver {
	return Secrets{keyID: []byte(secret)}
}

// verifyAt checks link at now and checks that the error agrees with the result.
func verifyAt(t testing.TB, v *Verifier, link string, now int64) Result {
	t.Helper()
	r, err := v.VerifyAtUnix(context.Background(), link, now)
	if (err == nil) != r.Valid || (err != nil && !errors.Is(err, r.Reason.Err())) {
		t.Fatalf("result %+v with error %v", r, err)
	}
	return r
}

func TestVectorFile(t *testing.T) {
	var file struct {
		Label   string        `json:"label"`
		Cases   []validCase   `json:"cases"`
		Invalid []invalidCase `json:"invalid"`
	}
	readJSON(t, linksFile, &file)
	if len(file.Cases) == 0 || len(file.Invalid) == 0 {
		t.Fatal("no cases in " + linksFile)
	}
	for _, c := range file.Cases {
		// A case is checked at its own clock reading, or, when it is already expired then, in the
		// last second before its expiry (with a leeway of 1 at the earliest expiry), under every
		// combination of expectations.
		now, leeway := c.Now, int64(0)
		if c.ExpiresAt <= now {
			if got := verifyAt(t, mustNew(t, onlyKey(c.KeyID, c.Secret)), c.Link, now); got.Reason != Expired {
				t.Errorf("%s: at its own clock reading got %q, want EXPIRED", c.Name, got.Reason)
			}
			now = c.ExpiresAt - 1
			if c.ExpiresAt == math.MinInt64 {
				now, leeway = c.ExpiresAt, 1
			}
		}
		for _, opts := range [][]Option{
			{WithKeyLabel(file.Label)},
			{WithExpectedBaseURL(c.BaseURL)},
			{WithExpectedKeyID(c.KeyID), WithExpectedBaseURL(c.BaseURL)},
			{WithExpectedKeyID(c.KeyID)},
		} {
			v := mustNew(t, onlyKey(c.KeyID, c.Secret), append(opts, WithLeewaySeconds(leeway))...)
			got := verifyAt(t, v, c.Link, now)
			want := Result{Valid: true, BaseURL: got.BaseURL, KeyID: c.KeyID, ExpiresAt: c.ExpiresAt,
				LinkNonce: c.LinkNonce, LinkRandom: c.LinkRandom, ClaimsJSON: c.ClaimsJSON}
			if got != want {
				t.Errorf("%s: got %+v\nwant %+v", c.Name, got, want)
			}
		}
	}
	for _, c := range file.Invalid {
		now := int64(math.MinInt64)
		if c.Now != nil {
			now = *c.Now
		}
		opts := []Option{WithLeewaySeconds(c.Leeway)}
		if c.BaseURL != nil {
			opts = append(opts, WithExpectedBaseURL(*c.BaseURL))
		}
		if got := verifyAt(t, mustNew(t, onlyKey(c.KeyID, c.Secret), opts...), c.Link, now); got.Reason != c.Reason {
			t.Errorf("%s: got %q, want %q", c.Name, got.Reason, c.Reason)
		}
	}
}
