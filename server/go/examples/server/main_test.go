package main

import (
	"context"
	"encoding/json"
	"errors"
	"io"
	"net/http"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"velmoratsdk.example/signedlink"
)

// The defaults case of the project's vector file.
var defaults struct {
	Secret     string `json:"secret"`
	KeyID      string `json:"kid"`
	Now        int64  `json:"now"`
	ClaimsJSON string `json:"claims_json"`
	Link       string `json:"link"`
}

func readDefaults(t *testing.T) {
	data, err := os.ReadFile(filepath.Join("..", "..", "..", "..", "vectors", "links.json"))
	if errors.Is(err, os.ErrNotExist) {
		t.Skip("outside the project's repository there is no vector file")
	}
	var file struct {
		Cases []json.RawMessage `json:"cases"`
	}
	if err == nil {
		err = json.Unmarshal(data, &file)
	}
	if err == nil {
		err = json.Unmarshal(file.Cases[0], &defaults)
	}
	if err != nil {
		t.Fatal(err)
	}
}

func TestServerAnswers(t *testing.T) {
	readDefaults(t)
	dir := t.TempDir()
	if err := os.WriteFile(filepath.Join(dir, defaults.KeyID), []byte(defaults.Secret+"\r\n"), 0o600); err != nil {
		t.Fatal(err)
	}
	extraOptions = []signedlink.Option{signedlink.WithClock(func() time.Time { return time.Unix(defaults.Now, 0) })}
	defer func() { extraOptions = nil }()
	ctx, cancel := context.WithCancel(context.Background())
	addr := make(chan string, 1)
	done := make(chan error, 1)
	go func() {
		done <- run(ctx, []string{"--port", "0", "--keys", dir, "--base-url", "https://links.example/"}, io.Discard,
			func(a string) { addr <- a })
	}()
	var base string
	select {
	case a := <-addr:
		base = "http://" + a
	case err := <-done:
		t.Fatal(err)
	}
	path := strings.TrimPrefix(defaults.Link, "https://links.example")
	for _, c := range []struct {
		path   string
		status int
		body   string
	}{
		{path, 200, defaults.ClaimsJSON},
		{path[:len(path)-1] + "A", 403, "BAD_SIGNATURE"},
		{"/r/v2.k1", 403, "MALFORMED"},
		{"/healthz", 200, "ok"},
	} {
		resp, err := http.Get(base + c.path)
		if err != nil {
			t.Fatal(err)
		}
		body, _ := io.ReadAll(resp.Body)
		resp.Body.Close()
		if resp.StatusCode != c.status || string(body) != c.body {
			t.Errorf("%s: got %d %q", c.path, resp.StatusCode, body)
		}
	}
	cancel()
	if err := <-done; err != nil {
		t.Fatal(err)
	}
}

func TestServerRefusesItsSettings(t *testing.T) {
	dir := t.TempDir()
	open := filepath.Join(dir, "k1")
	if err := os.WriteFile(open, []byte("secret-1"), 0o644); err != nil {
		t.Fatal(err)
	}
	good := t.TempDir()
	if err := os.WriteFile(filepath.Join(good, "k1"), []byte("secret-1"), 0o600); err != nil {
		t.Fatal(err)
	}
	for _, args := range [][]string{
		{"--port", "0"},
		{"--port", "0", "--key", "k1=" + open},
		{"--port", "0", "--key", "k1"},
		{"--port", "0", "--keys", good, "--leeway", "-1"},
		{"--port", "70000", "--keys", good},
		{"--port", "0", "--keys", good, "extra"},
		{"--bogus"},
	} {
		err := run(context.Background(), args, io.Discard, func(string) { t.Errorf("%q: started", args) })
		var usage usageError
		if !errors.As(err, &usage) && !errors.Is(err, signedlink.ErrInvalidSetting) {
			t.Errorf("%q: %v", args, err)
		}
	}
}
