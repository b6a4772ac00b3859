// Command server is a small HTTP server that opens signed links: it answers 200 and the claims
// JSON for a valid link, and what signedlink.Middleware answers for every other (403, 410 or 503
// with the reason word). It listens on 127.0.0.1 only. It serves as an example and as the
// target of the project's load benchmark.
//
//	server --port 8080 --keys /etc/signedlink/keys --base-url https://links.example
//	server --port 8080 --key k1=/etc/signedlink/k1 --key k2=/etc/signedlink/k2
//
// A key file holds the secret's bytes, less one trailing line break; it must not be readable by
// group or others. In a key folder each file is one key, named by its key identifier.
// GET /healthz answers 200 "ok" without any check, as a baseline for benchmarks.
package main

import (
	"context"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/signal"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"time"

	"velmoratsdk.example/signedlink"
)

func main() {
	ctx, stop := signal.NotifyContext(context.Background(), os.Interrupt, syscall.SIGTERM)
	defer stop()
	err := run(ctx, os.Args[1:], os.Stderr, func(addr string) {
		fmt.Fprintln(os.Stderr, "listening on http://"+addr)
	})
	var usage usageError
	switch {
	case errors.Is(err, flag.ErrHelp):
	case errors.As(err, &usage) || errors.Is(err, signedlink.ErrInvalidSetting):
		fmt.Fprintln(os.Stderr, "server:", err)
		os.Exit(2)
	case err != nil:
		fmt.Fprintln(os.Stderr, "server:", err)
		os.Exit(1)
	}
}

type usageError struct{ error }

// extraOptions are added to the verifier's settings; the tests set its clock here.
var extraOptions []signedlink.Option

type keyFlags []string

func (k *keyFlags) String() string     { return strings.Join(*k, ",") }
func (k *keyFlags) Set(v string) error { *k = append(*k, v); return nil }

// run serves until ctx ends; started gets the address it listens on.
func run(ctx context.Context, args []string, stderr io.Writer, started func(addr string)) error {
	flags := flag.NewFlagSet("server", flag.ContinueOnError)
	flags.SetOutput(stderr)
	port := flags.Int("port", 8080, "the port on 127.0.0.1 to listen on (0: any free one)")
	dir := flags.String("keys", "", "a folder of key files, each named by its key identifier")
	var keyFiles keyFlags
	flags.Var(&keyFiles, "key", "a key as KID=FILE (repeat for several)")
	baseURL := flags.String("base-url", "", "the base URL the links must carry (none: the request's own scheme and host)")
	leeway := flags.Int64("leeway", 0, "seconds after expiry that a link is still accepted")
	if err := flags.Parse(args); err != nil {
		if errors.Is(err, flag.ErrHelp) {
			return err
		}
		return usageError{err}
	}
	if flags.NArg() > 0 {
		return usageError{fmt.Errorf("unexpected argument %q", flags.Arg(0))}
	}
	if *port < 0 || *port > 65535 {
		return usageError{fmt.Errorf("the port %d is out of range", *port)}
	}
	secrets, err := readKeys(*dir, keyFiles)
	if err != nil {
		return usageError{err}
	}
	opts := append([]signedlink.Option{signedlink.WithLeewaySeconds(*leeway)}, extraOptions...)
	if *baseURL != "" {
		opts = append(opts, signedlink.WithExpectedBaseURL(*baseURL))
	}
	v, err := signedlink.New(secrets, opts...)
	if err != nil {
		return err
	}
	mw, err := signedlink.Middleware(v)
	if err != nil {
		return err
	}
	links := mw(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		r, _ := signedlink.FromContext(req.Context())
		w.Header().Set("Content-Type", "application/json")
		w.Header().Set("Cache-Control", "no-store")
		io.WriteString(w, r.ClaimsJSON)
	}))
	handler := http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		if req.URL.Path == "/healthz" && req.URL.RawQuery == "" {
			io.WriteString(w, "ok")
			return
		}
		links.ServeHTTP(w, req)
	})
	ln, err := net.Listen("tcp", net.JoinHostPort("127.0.0.1", strconv.Itoa(*port)))
	if err != nil {
		return err
	}
	srv := &http.Server{Handler: handler, ReadHeaderTimeout: 10 * time.Second, IdleTimeout: time.Minute}
	started(ln.Addr().String())
	done := make(chan error, 1)
	go func() { done <- srv.Serve(ln) }()
	select {
	case err := <-done:
		return err
	case <-ctx.Done():
		shutdown, cancel := context.WithTimeout(context.Background(), 5*time.Second)
		defer cancel()
		return srv.Shutdown(shutdown)
	}
}

// readKeys reads the keys of dir and of the KID=FILE flags.
func readKeys(dir string, keyFiles []string) (signedlink.Secrets, error) {
	secrets := signedlink.Secrets{}
	add := func(kid, path string) error {
		if _, dup := secrets[kid]; dup {
			return fmt.Errorf("the key %q is given twice", kid)
		}
		secret, err := readSecret(path)
		if err != nil {
			return err
		}
		secrets[kid] = secret
		return nil
	}
	if dir != "" {
		entries, err := os.ReadDir(dir)
		if err != nil {
			return nil, err
		}
		for _, e := range entries {
			if e.Type().IsRegular() && !strings.HasPrefix(e.Name(), ".") {
				if err := add(e.Name(), filepath.Join(dir, e.Name())); err != nil {
					return nil, err
				}
			}
		}
	}
	for _, kf := range keyFiles {
		kid, path, ok := strings.Cut(kf, "=")
		if !ok {
			return nil, fmt.Errorf("--key %q is not KID=FILE", kf)
		}
		if err := add(kid, path); err != nil {
			return nil, err
		}
	}
	if len(secrets) == 0 {
		return nil, errors.New("no keys: give --keys DIR or --key KID=FILE")
	}
	return secrets, nil
}

// readSecret reads a key file: its bytes less one trailing "\n" or "\r\n". The file must be
// readable by its owner only.
func readSecret(path string) ([]byte, error) {
	info, err := os.Stat(path)
	if err != nil {
		return nil, err
	}
	if info.Mode().Perm()&0o077 != 0 {
		return nil, fmt.Errorf("the key file %s is readable or writable by group or others (chmod 600 it)", path)
	}
	secret, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	if n := len(secret); n > 0 && secret[n-1] == '\n' {
		secret = secret[:n-1]
		if n > 1 && secret[n-2] == '\r' {
			secret = secret[:n-2]
		}
	}
	if len(secret) == 0 {
		return nil, fmt.Errorf("the key file %s is empty", path)
	}
	return secret, nil
}
