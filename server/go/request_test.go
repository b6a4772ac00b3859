package signedlink

import (
	"bufio"
	"context"
	"crypto/tls"
	"encoding/hex"
	"errors"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"path/filepath"
	"strconv"
	"strings"
	"testing"
	"time"
)

func TestLinkFromRequest(t *testing.T) {
	for _, c := range []struct {
		name, base, host, target string
		https                    bool
		want                     string
	}{
		{"plain", "https://links.example", "", "/r/v2.k1.x?q", false, "https://links.example/r/v2.k1.x?q"},
		{"trailing slashes of the base", "https://links.example//", "", "/r/v2.k1", false, "https://links.example/r/v2.k1"},
		{"no base, plain connection", "", "h:8080", "/r/v2.k1", false, "http://h:8080/r/v2.k1"},
		{"no base, TLS", "", "h", "/a/r/v2.k1", true, "https://h/a/r/v2.k1"},
		{"UTF-8 escapes in either case", "https://h", "", "/r/v2.cl%C3%a9.x", false, "https://h/r/v2.clé.x"},
		{"escapes of the path set undone", "https://h", "", "/%20%22%23%3C%3E%3F%60%7B%7D%00%1f%7F", false,
			"https://h/ \"#<>?`{}\x00\x1f\x7f"},
		{"other escapes kept", "https://h", "", "/r/v2.k%41%2F%25%2525%2e%7E%5c", false, "https://h/r/v2.k%41%2F%25%2525%2e%7E%5c"},
		{"a % without two hex digits", "https://h", "", "/a%4%zz%%20%", false, "https://h/a%4%zz% %"},
		{"escapes in the query", "https://h", "", "/r/v2.k?1%201%C3", false, "https://h/r/v2.k?1 1\xc3"},
		{"absolute form", "https://h", "", "http://other.example:81/r/v2.k1?x", false, "https://h/r/v2.k1?x"},
		{"absolute form without a path", "https://h", "", "http://other.example", false, "https://h"},
	} {
		r := &http.Request{Host: c.host, RequestURI: c.target}
		if c.https {
			r.TLS = &tls.ConnectionState{}
		}
		if got := LinkFromRequest(r, c.base); got != c.want {
			t.Errorf("%s: got %q, want %q", c.name, got, c.want)
		}
	}
	made := httptest.NewRequest("GET", "https://h/r/v2.k%20x?a=%C3%A9", nil)
	made.RequestURI = "" // as a request built in code, not read from a connection
	if got := LinkFromRequest(made, "https://h"); got != "https://h/r/v2.k x?a=é" {
		t.Errorf("request made in code: %q", got)
	}
	if LinkFromRequest(nil, "https://h") != "" {
		t.Error("nil request")
	}
}

// serve starts the middleware in front of a handler that answers the claims and the key
// identifier it found in the context, on 127.0.0.1.
func serve(t *testing.T, v *Verifier, opts ...MiddlewareOption) *httptest.Server {
	t.Helper()
	mw, err := Middleware(v, opts...)
	if err != nil {
		t.Fatal(err)
	}
	srv := httptest.NewServer(mw(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		r, ok := FromContext(req.Context())
		if !ok || !r.Valid {
			http.Error(w, "no result", http.StatusInternalServerError)
			return
		}
		io.WriteString(w, r.KeyID+" "+r.ClaimsJSON)
	})))
	t.Cleanup(srv.Close)
	return srv
}

func get(t *testing.T, link string) (int, string) {
	t.Helper()
	resp, err := http.Get(link)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	body, err := io.ReadAll(resp.Body)
	if err != nil {
		t.Fatal(err)
	}
	return resp.StatusCode, string(body)
}

func at(now int64) Option { return WithClock(func() time.Time { return time.Unix(now, 0) }) }

func TestMiddlewareAnswers(t *testing.T) {
	down := errors.New("the key store is down")
	keys := KeyResolverFunc(func(ctx context.Context, kid string) ([]byte, error) {
		if ctx.Value(http.ServerContextKey) == nil {
			return nil, errors.New("not the request's context")
		}
		switch kid {
		case "k1":
			return []byte("secret-1"), nil
		case "down":
			return nil, down
		}
		return nil, nil
	})
	srv := serve(t, mustNew(t, keys, at(testExpiry-1)))
	expired := serve(t, mustNew(t, keys, at(testExpiry)))
	hidden := serve(t, mustNew(t, keys, at(testExpiry)), WithNotFound("Not Found"))
	silent := serve(t, mustNew(t, keys, at(testExpiry-1)), WithNotFound(""), WithExpiredStatus(403))
	forbidden := serve(t, mustNew(t, keys, at(testExpiry)), WithExpiredStatus(http.StatusForbidden))
	link := func(srv *httptest.Server, kid, secret string) string {
		return mintLink(secret, kid, srv.URL, "1767226200", []byte(`{"v":1}`))
	}
	for _, c := range []struct {
		name   string
		link   string
		status int
		body   string
	}{
		{"valid", link(srv, "k1", "secret-1"), 200, `k1 {"v":1}`},
		{"bad signature", link(srv, "k1", "secret-2"), 403, "BAD_SIGNATURE"},
		{"unknown key", link(srv, "k2", "secret-1"), 403, "UNKNOWN_KEY"},
		{"malformed", srv.URL + "/r/v2.k1.x", 403, "MALFORMED"},
		{"lookup failed", link(srv, "down", "secret-1"), 503, "KEY_LOOKUP_FAILED"},
		{"expired", link(expired, "k1", "secret-1"), 410, "EXPIRED"},
		{"expired, hidden", link(hidden, "k1", "secret-1"), 404, "Not Found"},
		{"bad signature, hidden", link(hidden, "k1", "secret-2"), 404, "Not Found"},
		{"lookup failed, hidden", link(hidden, "down", "secret-1"), 503, "KEY_LOOKUP_FAILED"},
		{"bad signature, hidden without a body", link(silent, "k1", "secret-2"), 404, ""},
		{"valid, hidden without a body", link(silent, "k1", "secret-1"), 200, `k1 {"v":1}`},
		{"expired, set to 403", link(forbidden, "k1", "secret-1"), 403, "EXPIRED"},
	} {
		if status, body := get(t, c.link); status != c.status || body != c.body {
			t.Errorf("%s: got %d %q, want %d %q", c.name, status, body, c.status, c.body)
		}
	}
	for name, mw := range map[string]func() error{
		"nil verifier":  func() error { _, err := Middleware(nil); return err },
		"zero verifier": func() error { _, err := Middleware(&Verifier{}); return err },
		"2xx for expired links": func() error {
			_, err := Middleware(mustNew(t, keys), WithExpiredStatus(200))
			return err
		},
		"nil option": func() error { _, err := Middleware(mustNew(t, keys), nil); return err },
	} {
		if err := mw(); !errors.Is(err, ErrInvalidSetting) {
			t.Errorf("%s: %v", name, err)
		}
	}
	if _, ok := FromContext(context.Background()); ok {
		t.Error("a result in a bare context")
	}
}

// goClientColumn is the Go net/http client's column of the table of key identifiers and base URLs
// that survive a trip from a client to a server (docs/servers/go.md): the link goes to http.Get as
// it stands, the middleware rebuilds it from the request.
var goClientColumn = []struct {
	kid, basePath string
	survives      bool
}{
	{"k1", "", true},
	{"a-._~", "", true},
	{"2026-01.k_1~", "", true},
	{"clé", "", true},
	{"k 1", "", true},
	{"k%41", "", true},
	{"k?1", "", true},
	{"k/1", "", true},
	{"k+1", "", true},
	{"k#1", "", false}, // the fragment is never sent
	{"k1", "/app", true},
	{"k1", "/app/v1/", true},
	{"k 1", "/a b", true},
}

func TestGoClientTable(t *testing.T) {
	keys := KeyResolverFunc(func(_ context.Context, kid string) ([]byte, error) {
		return []byte("secret " + kid), nil
	})
	for _, c := range goClientColumn {
		// Started first, so that the expected base URL, the server's own, is known.
		var v *Verifier
		mw := func(next http.Handler) http.Handler {
			return http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
				m, err := Middleware(v)
				if err != nil {
					t.Error(err)
					return
				}
				m(next).ServeHTTP(w, req)
			})
		}
		srv := httptest.NewServer(mw(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
			r, _ := FromContext(req.Context())
			io.WriteString(w, r.KeyID)
		})))
		base := srv.URL + c.basePath
		v = mustNew(t, keys, at(testExpiry-1), WithExpectedBaseURL(base))
		status, body := get(t, mintLink("secret "+c.kid, c.kid, strings.TrimRight(base, "/"), "1767226200", []byte(`{}`)))
		srv.Close()
		if survived := status == 200 && body == c.kid; survived != c.survives {
			t.Errorf("key identifier %q, base path %q: got %d %q", c.kid, c.basePath, status, body)
		}
	}
}

// wireTarget splits link into the base a server is configured with and a request target that
// carries the rest of it over HTTP/1.1: the bytes that clients escape are escaped, the others
// sent as they are. It fails for a link that no request can carry: one without a "/" after its
// first byte, or holding an escape that LinkFromRequest would undo.
func wireTarget(link string) (base, target string, ok bool) {
	k := 1
	for ; k < len(link) && (link[k] != '/' || link[k-1] == '/'); k++ {
	}
	if k >= len(link) {
		return "", "", false
	}
	var b strings.Builder
	for i := k; i < len(link); i++ {
		c := link[i]
		if c == '%' && i+2 < len(link) {
			hi, ok1 := hexValue(link[i+1])
			lo, ok2 := hexValue(link[i+2])
			if ok1 && ok2 && clientEscaped[hi<<4|lo] {
				return "", "", false
			}
		}
		if clientEscaped[c] && c != '?' {
			fmt.Fprintf(&b, "%%%02X", c)
		} else {
			b.WriteByte(c)
		}
	}
	return link[:k], b.String(), true
}

// TestCorpusAsRequests sends every case of the shared corpus to the middleware on 127.0.0.1 as a
// raw HTTP/1.1 request under each setting, and checks the status and body: 200 and the claims for
// a valid link, the reason word with 403 or 410 otherwise.
func TestCorpusAsRequests(t *testing.T) {
	var corpus struct {
		Label     string       `json:"label"`
		KeyTables []keyTable   `json:"key_tables"`
		Cases     []corpusCase `json:"cases"`
	}
	readJSON(t, filepath.Join("..", "..", "vectors", "corpus.json"), &corpus)
	links := make([]string, len(corpus.Cases))
	times := make([][2]int64, len(corpus.Cases)) // now and leeway, read here rather than in the server
	for i, c := range corpus.Cases {
		if c.Link != nil {
			links[i] = *c.Link
		} else {
			b, _ := hex.DecodeString(c.LinkHex)
			links[i] = string(b)
		}
		times[i] = [2]int64{parseInt64(t, c.Now), parseInt64(t, c.Leeway)}
	}
	srv := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		i, _ := strconv.Atoi(req.Header.Get("X-Case"))
		c := corpus.Cases[i]
		opts := []Option{WithKeyLabel(corpus.Label), WithLeewaySeconds(times[i][1]), at(times[i][0])}
		switch req.Header.Get("X-Setting") {
		case "kid":
			opts = append(opts, WithExpectedKeyID(c.ExpectedKeyID))
		case "base":
			opts = append(opts, WithExpectedBaseURL(c.ExpectedBaseURL))
		}
		base, _, _ := wireTarget(links[i])
		v, err := New(corpus.KeyTables[c.Keys], opts...)
		if err != nil {
			t.Error(err)
			return
		}
		mw, err := Middleware(v, WithRequestBase(base))
		if err != nil {
			t.Error(err)
			return
		}
		mw(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
			r, _ := FromContext(req.Context())
			io.WriteString(w, r.ClaimsJSON)
		})).ServeHTTP(w, req)
	}))
	defer srv.Close()
	conn, err := net.Dial("tcp", srv.Listener.Addr().String())
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	in := bufio.NewReader(conn)
	sent, skipped, failures := 0, 0, 0
	for i, c := range corpus.Cases {
		_, target, ok := wireTarget(links[i])
		if !ok {
			skipped++
			continue
		}
		for _, setting := range []string{"none", "kid", "base"} {
			fmt.Fprintf(conn, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Case: %d\r\nX-Setting: %s\r\n\r\n", target, i, setting)
			resp, err := http.ReadResponse(in, nil)
			if err != nil {
				t.Fatalf("%s [%s]: %v", c.Name, setting, err)
			}
			body, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			sent++
			want, status := c.Verdicts[setting], http.StatusForbidden
			switch want {
			case "VALID":
				want, status = Reason(c.Opened.ClaimsJSON), http.StatusOK
			case Expired:
				status = http.StatusGone
			}
			if resp.StatusCode != status || string(body) != string(want) {
				if failures++; failures <= 20 {
					t.Errorf("%s [%s]: got %d %q, want %d %q", c.Name, setting, resp.StatusCode, body, status, want)
				}
			}
		}
	}
	if sent == 0 || skipped > len(corpus.Cases)/10 {
		t.Fatalf("%d requests sent, %d cases skipped", sent, skipped)
	}
	t.Logf("%d requests, %d cases no request can carry", sent, skipped)
}

// FuzzLinkFromRequest reads any request target: the link never grows past the base and the
// target, and a text escaped the way clients escape comes back exactly.
func FuzzLinkFromRequest(f *testing.F) {
	for _, seed := range []string{"/r/v2.k%41", "/%C3%a9%2", "/a b?c#d", "http://h/x", "%", "/%%25%3f"} {
		f.Add(seed)
	}
	f.Fuzz(func(t *testing.T, target string) {
		link := LinkFromRequest(&http.Request{RequestURI: target}, "https://h")
		if len(link) > len("https://h")+len(target) {
			t.Fatalf("%q gave the longer %q", target, link)
		}
		plain := strings.ReplaceAll(target, "%", "")
		var sent strings.Builder
		for i := 0; i < len(plain); i++ {
			if clientEscaped[plain[i]] {
				fmt.Fprintf(&sent, "%%%02x", plain[i])
			} else {
				sent.WriteByte(plain[i])
			}
		}
		if got := unescapeClientEscapes(sent.String()); got != plain {
			t.Fatalf("%q sent as %q came back as %q", plain, sent.String(), got)
		}
	})
}
