package signedlink

import (
	"context"
	"errors"
	"reflect"
)

// A KeyResolver gives the signing secret (its bytes; a text secret as its UTF-8 bytes) for a key
// identifier. It returns nil or an empty secret when it knows no such key, and an error when it
// cannot tell (a key store that is down): the verdict is then KeyLookupFailed, with the error as
// its cause.
//
// The key identifier comes from an unverified link: it may be any text, so look it up, never
// interpret it. The verifier reads the bytes and never changes or keeps them. One Verify calls
// SecretFor at most once per candidate key identifier, one call after another, with Verify's
// context; several Verify calls at once (one per request) call it concurrently, so it must be
// safe for concurrent use.
type KeyResolver interface {
	SecretFor(ctx context.Context, keyID string) ([]byte, error)
}

// KeyResolverFunc lets a function serve as a KeyResolver.
type KeyResolverFunc func(ctx context.Context, keyID string) ([]byte, error)

// errNilFunc is what a nil KeyResolverFunc answers; New refuses one, so only a resolver called
// directly sees it.
var errNilFunc = errors.New("signedlink: nil KeyResolverFunc")

// SecretFor calls f; a nil f answers an error instead of panicking.
func (f KeyResolverFunc) SecretFor(ctx context.Context, keyID string) ([]byte, error) {
	if f == nil {
		return nil, errNilFunc
	}
	return f(ctx, keyID)
}

// Secrets is a fixed table of secrets by key identifier, read without locking: do not change it
// while a Verifier uses it.
type Secrets map[string][]byte

// SecretFor returns the table's secret for keyID, or nil.
func (s Secrets) SecretFor(_ context.Context, keyID string) ([]byte, error) {
	return s[keyID], nil
}

// OneSecret returns a KeyResolver that gives secret for every key identifier.
func OneSecret(secret []byte) KeyResolver { return oneSecret(secret) }

type oneSecret []byte

func (s oneSecret) SecretFor(context.Context, string) ([]byte, error) { return s, nil }

// missing reports whether keys is no resolver at all: nil, or a nil function or pointer in the
// interface (a nil Secrets table is a table without keys, and is accepted).
func missing(keys KeyResolver) bool {
	if keys == nil {
		return true
	}
	switch v := reflect.ValueOf(keys); v.Kind() {
	case reflect.Func, reflect.Pointer, reflect.Interface, reflect.Chan:
		return v.IsNil()
	}
	return false
}
