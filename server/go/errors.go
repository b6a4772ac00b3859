package signedlink

import (
	"errors"
	"fmt"
)

// Reason says why a link was refused. A valid link has none (the empty Reason).
type Reason string

// The reasons, in the order in which the checks run.
const (
	// Malformed: longer than the length limit, not well-formed UTF-8, a field of the wrong form
	// or length, no "/r/v2." route, or more than MaxCandidates places where the key identifier
	// may start.
	Malformed Reason = "MALFORMED"
	// BaseURLMismatch: the link does not start with the expected base URL and route.
	BaseURLMismatch Reason = "BASE_URL_MISMATCH"
	// UnknownKey: no secret for the link's key identifier, or it is not the expected one.
	UnknownKey Reason = "UNKNOWN_KEY"
	// KeyLookupFailed: the key lookup returned an error; whether the link is authentic is not
	// known. The error is the Result's Cause.
	KeyLookupFailed Reason = "KEY_LOOKUP_FAILED"
	// BadSignature: the signature does not match the signed fields under the secret.
	BadSignature Reason = "BAD_SIGNATURE"
	// Expired: the signature is good but the expiry, with the leeway, has passed. The claims are
	// not opened.
	Expired Reason = "EXPIRED"
	// CannotOpen: the signature is good but the payload does not open, or is not UTF-8.
	CannotOpen Reason = "CANNOT_OPEN"
)

// The sentinel errors, one per reason: a refusal's error matches its reason's sentinel and
// ErrRefused with errors.Is.
var (
	ErrRefused         = errors.New("signedlink: link refused")
	ErrMalformed       = errors.New("signedlink: " + string(Malformed))
	ErrBaseURLMismatch = errors.New("signedlink: " + string(BaseURLMismatch))
	ErrUnknownKey      = errors.New("signedlink: " + string(UnknownKey))
	ErrKeyLookupFailed = errors.New("signedlink: " + string(KeyLookupFailed))
	ErrBadSignature    = errors.New("signedlink: " + string(BadSignature))
	ErrExpired         = errors.New("signedlink: " + string(Expired))
	ErrCannotOpen      = errors.New("signedlink: " + string(CannotOpen))
)

var sentinels = map[Reason]error{
	Malformed:       ErrMalformed,
	BaseURLMismatch: ErrBaseURLMismatch,
	UnknownKey:      ErrUnknownKey,
	KeyLookupFailed: ErrKeyLookupFailed,
	BadSignature:    ErrBadSignature,
	Expired:         ErrExpired,
	CannotOpen:      ErrCannotOpen,
}

// Err returns the sentinel error of r (ErrMalformed for Malformed, ...), or nil for the empty
// Reason or a text that is no reason.
func (r Reason) Err() error { return sentinels[r] }

// RefusalError is the error of a refused link: errors.Is matches it with ErrRefused and with its
// reason's sentinel, and errors.Unwrap gives the Cause of a KeyLookupFailed.
type RefusalError struct {
	Reason Reason
	Cause  error // the key lookup's error, for KeyLookupFailed only
}

// Error returns "signedlink: " and the reason word, and for a failed lookup the cause's text.
func (e *RefusalError) Error() string {
	if e.Cause != nil {
		return "signedlink: " + string(e.Reason) + ": " + e.Cause.Error()
	}
	return "signedlink: " + string(e.Reason)
}

// Is reports whether target is ErrRefused or the sentinel of e's reason.
func (e *RefusalError) Is(target error) bool {
	return target == ErrRefused || (target != nil && target == sentinels[e.Reason])
}

// Unwrap returns the cause of a failed key lookup.
func (e *RefusalError) Unwrap() error { return e.Cause }

// ErrInvalidSetting is matched (errors.Is) by every error of New and Middleware: a setting out of
// range, a missing key lookup. These are mistakes in the server's configuration, never verdicts.
var ErrInvalidSetting = errors.New("signedlink: invalid setting")

// ErrNoVerifier is the error of a Verifier that New did not make (a nil pointer or a zero
// Verifier{}); it matches ErrInvalidSetting.
var ErrNoVerifier = fmt.Errorf("%w: the verifier was not made by New", ErrInvalidSetting)

func settingError(format string, args ...interface{}) error {
	return fmt.Errorf("%w: "+format, append([]interface{}{ErrInvalidSetting}, args...)...)
}
