package signedlink

import (
	"encoding/hex"
	"fmt"
	"path/filepath"
	"strconv"
	"testing"
)

type corpusCase struct {
	Name            string            `json:"name"`
	Link            *string           `json:"link"`
	LinkHex         string            `json:"link_hex"`
	Keys            int               `json:"keys"`
	Now             string            `json:"now"`
	Leeway          string            `json:"leeway"`
	ExpectedKeyID   string            `json:"expected_kid"`
	ExpectedBaseURL string            `json:"expected_base_url"`
	Verdicts        map[string]Reason `json:"verdicts"`
	Opened          *struct {
		BaseURL    string `json:"base_url"`
		KeyID      string `json:"kid"`
		ExpiresAt  string `json:"expires_at"`
		LinkNonce  string `json:"link_nonce"`
		LinkRandom string `json:"link_random"`
		ClaimsJSON string `json:"claims_json"`
	} `json:"opened"`
}

type keyTable struct {
	Secrets map[string]string `json:"secrets"`
	Others  *string           `json:"others"`
}

// SecretFor resolves a key identifier through the table.
func (t keyTable) SecretFor(keyID string) []byte {
	secret, ok := t.Secrets[keyID]
	if !ok {
		if t.Others == nil {
			return nil
		}
		secret = *t.Others
	}
	b, err := hex.DecodeString(secret)
	if err != nil {
		panic(err)
	}
	return b
}

func parseInt64(t *testing.T, s string) int64 {
	t.Helper()
	v, err := strconv.ParseInt(s, 10, 64)
	if err != nil {
		t.Fatal(err)
	}
	return v
}

// TestCorpus runs every case of the shared corpus under every setting: each gives exactly the
// recorded verdict and, for a valid link, the recorded fields.
func TestCorpus(t *testing.T) {
	var corpus struct {
		Label     string       `json:"label"`
		Settings  []string     `json:"settings"`
		KeyTables []keyTable   `json:"key_tables"`
		Cases     []corpusCase `json:"cases"`
	}
	readJSON(t, filepath.Join("..", "..", "vectors", "corpus.json"), &corpus)
	if fmt.Sprint(corpus.Settings) != "[none kid base]" || len(corpus.Cases) == 0 {
		t.Fatalf("unexpected corpus: settings %v, %d cases", corpus.Settings, len(corpus.Cases))
	}
	failures := 0
	for _, c := range corpus.Cases {
		link := c.LinkHex
		if c.Link != nil {
			link = *c.Link
		} else {
			b, err := hex.DecodeString(c.LinkHex)
			if err != nil {
				t.Fatalf("%s: %v", c.Name, err)
			}
			link = string(b)
		}
		now, leeway := parseInt64(t, c.Now), parseInt64(t, c.Leeway)
		common := []Option{WithKeyLabel(corpus.Label), WithLeeway(leeway)}
		for setting, opts := range map[string][]Option{
			"none": common,
			"kid":  append([]Option{WithExpectedKeyID(c.ExpectedKeyID)}, common...),
			"base": append([]Option{WithExpectedBaseURL(c.ExpectedBaseURL)}, common...),
		} {
			got := mustNew(t, opts...).VerifyAt(link, corpus.KeyTables[c.Keys], now)
			want := c.Verdicts[setting]
			if want == "VALID" {
				want = ""
			}
			ok := got.Reason == want
			if ok && got.Valid() {
				o := c.Opened
				ok = o != nil && got == Result{BaseURL: o.BaseURL, KeyID: o.KeyID,
					ExpiresAt: parseInt64(t, o.ExpiresAt), LinkNonce: o.LinkNonce,
					LinkRandom: o.LinkRandom, ClaimsJSON: o.ClaimsJSON}
			}
			if !ok {
				if failures++; failures <= 20 {
					t.Errorf("%s [%s]: got %+v, want %q", c.Name, setting, got, c.Verdicts[setting])
				}
			}
		}
	}
	if failures > 0 {
		t.Errorf("%d failures", failures)
	}
}
