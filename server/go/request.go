package signedlink

import (
	"net/http"
	"strings"
)

// LinkFromRequest returns the link that an HTTP request carries: base (every trailing "/"
// removed), or when base is empty the request's scheme and host ("https://" and the Host header
// for a TLS connection, else "http://"), followed by the request target as the client sent it
// (path and query, r.RequestURI; the path and query of a target in absolute form). Exactly the
// percent-escapes that HTTP clients add are undone: those of the bytes 0x00-0x20, '"', '#', '<',
// '>', '?', '`', '{', '}', 0x7F and 0x80-0xFF, in either case of hex digits. Every other escape
// ("%41", "%2F", "%25") stays, as does a "%" not followed by two hex digits. The result may not
// be UTF-8; the verifier then refuses it as Malformed.
//
// base is where the server is reached from outside, without the path that the request target
// already holds: "https://links.example" for links minted with the base URL
// "https://links.example/app". Behind a proxy that strips a path prefix, base is the public
// origin and that prefix. The Host header is the client's to choose: a server that expects a
// base URL passes it here rather than trusting the header.
func LinkFromRequest(r *http.Request, base string) string {
	if r == nil {
		return ""
	}
	base = strings.TrimRight(base, "/")
	if base == "" {
		scheme := "http://"
		if r.TLS != nil {
			scheme = "https://"
		}
		base = scheme + r.Host
	}
	target := r.RequestURI
	if target == "" && r.URL != nil {
		target = r.URL.RequestURI() // a request made in code, not read from a connection
	}
	if !strings.HasPrefix(target, "/") {
		if i := strings.Index(target, "://"); i >= 0 {
			rest := target[i+len("://"):]
			if j := strings.IndexAny(rest, "/?"); j >= 0 {
				target = rest[j:]
			} else {
				target = ""
			}
		}
	}
	return base + unescapeClientEscapes(target)
}

// clientEscaped marks the bytes whose escapes LinkFromRequest undoes: the path percent-encode set
// of URLs (C0 controls, space, '"', '#', '<', '>', '?', '`', '{', '}', DEL) and every byte above
// 0x7F.
var clientEscaped = func() (set [256]bool) {
	for b := 0; b < 256; b++ {
		set[b] = b <= 0x20 || b >= 0x7f || strings.IndexByte("\"#<>?`{}", byte(b)) >= 0
	}
	return set
}()

func unescapeClientEscapes(s string) string {
	at := strings.IndexByte(s, '%')
	if at < 0 {
		return s
	}
	var out strings.Builder
	out.Grow(len(s))
	out.WriteString(s[:at])
	for i := at; i < len(s); i++ {
		c := s[i]
		if c == '%' && i+2 < len(s) {
			hi, ok1 := hexValue(s[i+1])
			lo, ok2 := hexValue(s[i+2])
			if b := hi<<4 | lo; ok1 && ok2 && clientEscaped[b] {
				out.WriteByte(b)
				i += 2
				continue
			}
		}
		out.WriteByte(c)
	}
	return out.String()
}

func hexValue(c byte) (byte, bool) {
	switch {
	case c >= '0' && c <= '9':
		return c - '0', true
	case c >= 'a' && c <= 'f':
		return c - 'a' + 10, true
	case c >= 'A' && c <= 'F':
		return c - 'A' + 10, true
	}
	return 0, false
}
