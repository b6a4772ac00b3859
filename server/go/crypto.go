package signedlink

import (
	"bytes"
	"crypto/aes"
	"crypto/cipher"
	"crypto/sha256"
	"crypto/subtle"
	"encoding"
	"encoding/base64"
	"encoding/binary"
	"hash"
	"sync"
	"unicode/utf8"
)

// The crypto of a check, on the standard library: HMAC-SHA-256 (RFC 2104) and SHA-256 (FIPS
// 180-4) through crypto/sha256, AES-256-GCM (NIST SP 800-38D) through crypto/aes and
// crypto/cipher, strict base64url (RFC 4648 section 5) through encoding/base64.
//
// Secrets and crypto/sha256: its digest copies a partial block of input into a buffer it never
// clears (and Sum copies that buffer onto the stack), so no byte made from the secret is ever
// written to a digest except as whole 64-byte blocks, which it hashes straight from the caller's
// memory. The HMAC's padded keys are such blocks. A hash whose input starts with the secret (the
// key derivation, a secret longer than a block) is padded here, in a buffer this package wipes,
// and its result read from the digest's state; no Sum runs on it. Every digest is Reset after
// use, which puts back the initial state over the one made from the secret.

const blockBytes = 64

// strictBase64 refuses padding, characters outside the alphabet and unused trailing bits that
// are not zero; it skips "\r" and "\n", which decodeBase64URL refuses first.
var strictBase64 = base64.RawURLEncoding.Strict()

// decodeBase64URL decodes the strict unpadded base64url text s into dst (DecodedLen(len(s))
// bytes at least), giving the bytes written. The texts decoded here are not secret.
func decodeBase64URL(dst, s []byte) (int, bool) {
	if bytes.IndexByte(s, '\n') >= 0 || bytes.IndexByte(s, '\r') >= 0 {
		return 0, false
	}
	n, err := strictBase64.Decode(dst, s)
	return n, err == nil
}

// work is one check's working memory, reused through a pool. Between uses it holds nothing made
// from a secret: the padded key, the derivation buffer, the derived key and the opened claims
// are wiped and both digests Reset before it goes back.
type work struct {
	inner, outer hash.Hash
	pad          [blockBytes]byte
	mac          [32]byte
	key          [32]byte
	sig          [24]byte // the decoded signature field; not secret
	check        [24]byte // nonce and random decoded only to check their form; not secret
	derive       []byte   // secret || label || kid || SHA-256 padding
	blob         []byte   // the decoded payload, then the claims opened in place
	link         []byte   // the link's bytes, the HMAC's input; not secret
}

var works = sync.Pool{New: func() any {
	return &work{inner: sha256.New(), outer: sha256.New()}
}}

// Buffers above this size are not kept in the pool, so one long link does not pin its memory.
const keepBytes = 16 << 10

func getWork() *work { return works.Get().(*work) }

func putWork(w *work) {
	if cap(w.derive) > keepBytes {
		w.derive = nil
	}
	if cap(w.blob) > keepBytes {
		w.blob = nil
	}
	if cap(w.link) > keepBytes {
		w.link = nil
	}
	works.Put(w)
}

// signatureMatches computes HMAC-SHA-256 under secret of "v2." || signedHead || payload, where
// signedHead is "<kid>.<exp>.<nonce>.<random>.", and compares its first 16 bytes with sig in
// constant time.
func (w *work) signatureMatches(secret, signedHead, payload, sig []byte) bool {
	defer func() {
		wipe(w.pad[:])
		wipe(w.mac[:])
		w.inner.Reset()
		w.outer.Reset()
	}()
	w.pad = [blockBytes]byte{}
	if len(secret) > blockBytes {
		if !w.sumWithoutBuffer(w.pad[:32], secret) {
			return false
		}
	} else {
		copy(w.pad[:], secret)
	}
	xorPad(&w.pad, 0x36)
	w.inner.Write(w.pad[:])
	w.inner.Write(signedPrefix)
	w.inner.Write(signedHead)
	w.inner.Write(payload)
	inner := w.inner.Sum(w.mac[:0])
	xorPad(&w.pad, 0x36^0x5c)
	w.outer.Write(w.pad[:])
	w.outer.Write(inner)
	full := w.outer.Sum(w.mac[:0])
	return subtle.ConstantTimeCompare(full[:signatureBytes], sig) == 1
}

var signedPrefix = []byte("v2.")

// sumWithoutBuffer writes SHA-256 of the concatenation of parts to out (32 bytes): the parts and
// the padding go into w.derive, whose whole blocks the digest hashes without copying them, and
// the digest is read from its marshalled state. It fails only if crypto/sha256 changes the form of
// that state.
func (w *work) sumWithoutBuffer(out []byte, parts ...[]byte) bool {
	n := 0
	for _, p := range parts {
		n += len(p)
	}
	total := (n + 9 + blockBytes - 1) / blockBytes * blockBytes
	if cap(w.derive) < total {
		w.derive = make([]byte, total)
	}
	buf := w.derive[:total]
	defer wipe(buf)
	at := 0
	for _, p := range parts {
		at += copy(buf[at:], p)
	}
	buf[at] = 0x80
	for i := at + 1; i < total-8; i++ {
		buf[i] = 0
	}
	binary.BigEndian.PutUint64(buf[total-8:], uint64(n)*8)
	d := w.inner
	defer d.Reset()
	d.Write(buf)
	state, err := d.(encoding.BinaryMarshaler).MarshalBinary()
	defer wipe(state)
	// The state is "sha\x03", the eight words of the hash state, the buffer and the length.
	if err != nil || len(state) < 4+32 || string(state[:4]) != "sha\x03" {
		return false
	}
	copy(out, state[4:36])
	return true
}

// openClaims derives SHA-256(secret || label || kid) and opens the sealed blob in place, giving
// the claims text, or false when the tag does not verify or the text is not well-formed UTF-8.
// The derived key and the opened bytes are wiped here; crypto/aes and crypto/cipher keep their
// expanded key in memory they do not clear.
func (w *work) openClaims(secret, label, kid, blob []byte) (string, bool) {
	defer wipe(w.key[:])
	if !w.sumWithoutBuffer(w.key[:], secret, label, kid) {
		return "", false
	}
	block, err := aes.NewCipher(w.key[:])
	if err != nil {
		return "", false
	}
	gcm, err := cipher.NewGCM(block)
	if err != nil {
		return "", false
	}
	sealed := blob[sealNonceBytes:]
	plain, err := gcm.Open(sealed[:0], blob[:sealNonceBytes], sealed, nil)
	defer wipe(sealed)
	if err != nil || !utf8.Valid(plain) {
		return "", false
	}
	return string(plain), true
}

// xorPad XORs every byte of pad with b, eight bytes at a time.
func xorPad(pad *[blockBytes]byte, b byte) {
	mask := uint64(b) * 0x0101010101010101
	for i := 0; i < blockBytes; i += 8 {
		binary.LittleEndian.PutUint64(pad[i:], binary.LittleEndian.Uint64(pad[i:])^mask)
	}
}

// wipe zeroes b. It is not inlined, so that its stores cannot be dropped as dead.
//
//go:noinline
func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
}
