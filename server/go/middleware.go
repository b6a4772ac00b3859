package signedlink

import (
	"context"
	"io"
	"net/http"
	"strings"
)

// A MiddlewareOption changes how Middleware answers; Middleware checks it.
type MiddlewareOption func(*middleware) error

type middleware struct {
	v             *Verifier
	base          string
	notFound      bool
	notFoundBody  string
	expiredStatus int
}

// WithRequestBase sets the text put before each request target to make its link (see
// LinkFromRequest). By default it is the scheme and host of the verifier's expected base URL,
// whose path the request target holds already, or, with no expected base URL, the request's own
// scheme and Host header.
func WithRequestBase(base string) MiddlewareOption {
	return func(m *middleware) error {
		m.base = base
		return nil
	}
}

// WithNotFound answers every refused link with 404 and body (such as "Not Found", or "" for none)
// instead of 403 or 410 and the reason word, so that a prober learns nothing. A failed key lookup
// still answers 503.
func WithNotFound(body string) MiddlewareOption {
	return func(m *middleware) error {
		m.notFound, m.notFoundBody = true, body
		return nil
	}
}

// WithExpiredStatus sets the status of an expired link, a 4xx code; the default is 410 Gone.
func WithExpiredStatus(code int) MiddlewareOption {
	return func(m *middleware) error {
		if code < 400 || code > 499 {
			return settingError("the status for expired links is %d, not a 4xx code", code)
		}
		m.expiredStatus = code
		return nil
	}
}

// Middleware returns HTTP middleware that verifies the link of each request (LinkFromRequest)
// with v, looking secrets up with the request's context. A valid link's Result goes to the next
// handler in the request's context (FromContext). Every other request is answered here, with a
// plain-text body of the reason word alone: 403 for a refused link, 410 for an expired one, 503
// when the key lookup failed (the cause is not logged or sent). Nothing is logged. It fails
// (ErrInvalidSetting) when v is not made by New or an option is out of range.
func Middleware(v *Verifier, opts ...MiddlewareOption) (func(http.Handler) http.Handler, error) {
	if v == nil || v.keys == nil {
		return nil, ErrNoVerifier
	}
	m := &middleware{v: v, expiredStatus: http.StatusGone}
	if v.expectBaseURL {
		m.base = origin(v.expectedBaseURL)
	}
	for _, opt := range opts {
		if opt == nil {
			return nil, settingError("a nil middleware option")
		}
		if err := opt(m); err != nil {
			return nil, err
		}
	}
	return m.wrap, nil
}

// origin is the scheme and authority of a URL ("https://h:8443" of "https://h:8443/app"), or the
// whole text when it has no "://".
func origin(url string) string {
	i := strings.Index(url, "://")
	if i < 0 {
		return url
	}
	if j := strings.IndexByte(url[i+len("://"):], '/'); j >= 0 {
		return url[:i+len("://")+j]
	}
	return url
}

func (m *middleware) wrap(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		ctx := req.Context()
		r, err := m.v.Verify(ctx, LinkFromRequest(req, m.base))
		if err == nil {
			next.ServeHTTP(w, req.WithContext(NewContext(ctx, r)))
			return
		}
		status, body := http.StatusForbidden, string(r.Reason)
		switch {
		case r.Reason == "":
			status, body = http.StatusInternalServerError, "Internal Server Error"
		case r.Reason == KeyLookupFailed:
			status = http.StatusServiceUnavailable
		case m.notFound:
			status, body = http.StatusNotFound, m.notFoundBody
		case r.Reason == Expired:
			status = m.expiredStatus
		}
		h := w.Header()
		h.Set("Content-Type", "text/plain; charset=utf-8")
		h.Set("X-Content-Type-Options", "nosniff")
		h.Set("Cache-Control", "no-store")
		w.WriteHeader(status)
		_, _ = io.WriteString(w, body)
	})
}

type resultKey struct{}

// NewContext returns a copy of ctx that carries r, as Middleware hands it on.
func NewContext(ctx context.Context, r Result) context.Context {
	return context.WithValue(ctx, resultKey{}, r)
}

// FromContext returns the Result that Middleware put in ctx, and whether there is one.
func FromContext(ctx context.Context) (Result, bool) {
	if ctx == nil {
		return Result{}, false
	}
	r, ok := ctx.Value(resultKey{}).(Result)
	return r, ok
}
