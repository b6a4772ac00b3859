package signedlink

import (
	"context"
	"encoding/hex"
	"errors"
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
func (t keyTable) SecretFor(_ context.Context, keyID string) ([]byte, error) {
	secret, ok := t.Secrets[keyID]
	if !ok {
		if t.Others == nil {
			return nil, nil
		}
		secret = *t.Others
	}
	return hex.DecodeString(secret)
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
		common := []Option{WithKeyLabel(corpus.Label), WithLeewaySeconds(leeway)}
		for setting, opts := range map[string][]Option{
			"none": common,
			"kid":  append([]Option{WithExpectedKeyID(c.ExpectedKeyID)}, common...),
			"base": append([]Option{WithExpectedBaseURL(c.ExpectedBaseURL)}, common...),
		} {
			got := verifyAt(t, mustNew(t, corpus.KeyTables[c.Keys], opts...), link, now)
			want := c.Verdicts[setting]
			if want == "VALID" {
				want = ""
			}
			ok := got.Reason == want
			if ok && got.Valid {
				o := c.Opened
				ok = o != nil && got == Result{Valid: true, BaseURL: o.BaseURL, KeyID: o.KeyID,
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

// settingsCase is an entry of the corpus's settings_errors and settings_ok.
type settingsCase struct {
	Name               string  `json:"name"`
	KeyLabel           *string `json:"key_label"`
	KeyLabelHex        *string `json:"key_label_hex"`
	Leeway             *string `json:"leeway"`
	MaxLinkLen         *string `json:"max_link_len"`
	ExpectedKeyID      *string `json:"expected_kid"`
	ExpectedKeyIDHex   *string `json:"expected_kid_hex"`
	ExpectedBaseURL    *string `json:"expected_base_url"`
	ExpectedBaseURLHex *string `json:"expected_base_url_hex"`
	MissingLookup      bool    `json:"missing_lookup"`
	// The UTF-16 forms are for verifiers that take UTF-16 text; Go takes the bytes.
	ExpectedKeyIDUTF16   string `json:"expected_kid_utf16_hex"`
	ExpectedBaseURLUTF16 string `json:"expected_base_url_utf16_hex"`
}

// newFromSettings makes a verifier from a settings entry. A number that does not fit Go's type
// (none does today) is refused by the type itself, and reported as a settings error.
func newFromSettings(c settingsCase) (*Verifier, error) {
	var opts []Option
	text := func(s *string, hexText *string) (string, bool, error) {
		if hexText != nil {
			b, err := hex.DecodeString(*hexText)
			return string(b), true, err
		}
		if s != nil {
			return *s, true, nil
		}
		return "", false, nil
	}
	for _, setting := range []struct {
		s, hexText *string
		opt        func(string) Option
	}{
		{c.KeyLabel, c.KeyLabelHex, WithKeyLabel},
		{c.ExpectedKeyID, c.ExpectedKeyIDHex, WithExpectedKeyID},
		{c.ExpectedBaseURL, c.ExpectedBaseURLHex, WithExpectedBaseURL},
	} {
		value, given, err := text(setting.s, setting.hexText)
		if err != nil {
			return nil, err
		}
		if given {
			opts = append(opts, setting.opt(value))
		}
	}
	if c.Leeway != nil {
		n, err := strconv.ParseInt(*c.Leeway, 10, 64)
		if err != nil {
			return nil, fmt.Errorf("%w: %v", ErrInvalidSetting, err)
		}
		opts = append(opts, WithLeewaySeconds(n))
	}
	if c.MaxLinkLen != nil {
		n, err := strconv.Atoi(*c.MaxLinkLen)
		if err != nil {
			return nil, fmt.Errorf("%w: %v", ErrInvalidSetting, err)
		}
		opts = append(opts, WithMaxLinkLength(n))
	}
	var keys KeyResolver = Secrets{}
	if c.MissingLookup {
		keys = nil
	}
	return New(keys, opts...)
}

// TestCorpusSettings makes a verifier from every settings entry of the corpus: each of
// settings_errors is refused with ErrInvalidSetting and no verifier, each of settings_ok accepted.
func TestCorpusSettings(t *testing.T) {
	var corpus struct {
		Errors []settingsCase `json:"settings_errors"`
		OK     []settingsCase `json:"settings_ok"`
	}
	readJSON(t, filepath.Join("..", "..", "vectors", "corpus.json"), &corpus)
	if len(corpus.Errors) == 0 || len(corpus.OK) == 0 {
		t.Fatal("no settings cases in the corpus")
	}
	for _, c := range corpus.Errors {
		if v, err := newFromSettings(c); !errors.Is(err, ErrInvalidSetting) || v != nil {
			t.Errorf("%s: got %v, %v", c.Name, v, err)
		}
	}
	for _, c := range corpus.OK {
		if _, err := newFromSettings(c); err != nil {
			t.Errorf("%s: %v", c.Name, err)
		}
	}
}

type lookupAnswer struct {
	Kind string `json:"kind"`
	Hex  string `json:"hex"`
	Text string `json:"text"`
}

// TestCorpusLookups runs the corpus's lookup_cases: the verdict, the lookups made in order, and
// for a failed lookup its error as the cause. A Go lookup returns bytes or an error, so it cannot
// answer an int, a bool, a float, an object or a list: cases with those answers are skipped.
func TestCorpusLookups(t *testing.T) {
	var corpus struct {
		Cases []struct {
			Name            string                  `json:"name"`
			Link            string                  `json:"link"`
			Now             string                  `json:"now"`
			Leeway          string                  `json:"leeway"`
			ExpectedKeyID   *string                 `json:"expected_kid"`
			ExpectedBaseURL *string                 `json:"expected_base_url"`
			MaxLinkLen      *string                 `json:"max_link_len"`
			Lookup          map[string]lookupAnswer `json:"lookup"`
			Reason          string                  `json:"reason"`
			Calls           []string                `json:"calls"`
		} `json:"lookup_cases"`
	}
	readJSON(t, filepath.Join("..", "..", "vectors", "corpus.json"), &corpus)
	ran, skipped := 0, 0
cases:
	for _, c := range corpus.Cases {
		for _, a := range c.Lookup {
			switch a.Kind {
			case "secret", "text", "none", "empty", "fails":
			default:
				skipped++
				continue cases
			}
		}
		ran++
		opts := []Option{WithLeewaySeconds(parseInt64(t, c.Leeway))}
		if c.ExpectedKeyID != nil {
			opts = append(opts, WithExpectedKeyID(*c.ExpectedKeyID))
		}
		if c.ExpectedBaseURL != nil {
			opts = append(opts, WithExpectedBaseURL(*c.ExpectedBaseURL))
		}
		if c.MaxLinkLen != nil {
			opts = append(opts, WithMaxLinkLength(int(parseInt64(t, *c.MaxLinkLen))))
		}
		storeDown := errors.New("the key store is down")
		calls := []string{}
		keys := KeyResolverFunc(func(_ context.Context, kid string) ([]byte, error) {
			calls = append(calls, kid)
			switch a := c.Lookup[kid]; a.Kind {
			case "secret":
				return hex.DecodeString(a.Hex)
			case "text":
				return []byte(a.Text), nil
			case "empty":
				return []byte{}, nil
			case "fails":
				return nil, storeDown
			}
			return nil, nil
		})
		got := verifyAt(t, mustNew(t, keys, opts...), c.Link, parseInt64(t, c.Now))
		want := Reason(c.Reason)
		if want == "VALID" {
			want = ""
		}
		if got.Reason != want || fmt.Sprint(calls) != fmt.Sprint(c.Calls) {
			t.Errorf("%s: got %q after lookups %q, want %q after %q", c.Name, got.Reason, calls, c.Reason, c.Calls)
		}
		if want == KeyLookupFailed && (got.Cause != storeDown || !errors.Is(got.Err(), storeDown)) {
			t.Errorf("%s: the cause is %v", c.Name, got.Cause)
		}
	}
	if ran == 0 {
		t.Fatal("no lookup cases in the corpus")
	}
	t.Logf("%d lookup cases run, %d skipped (answers a Go lookup cannot give)", ran, skipped)
}
