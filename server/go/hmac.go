package signedlink

import "crypto/sha256"

// HMAC-SHA-256 (RFC 2104) over crypto/sha256, written out so that the padded keys can be zeroed:
// crypto/hmac keeps them, the secret XOR a constant, in fields no caller can reach. Each block
// of a pad is written whole, so the digests never copy it into their own buffers, and both are
// Reset before returning, which replaces their key-dependent chaining state with the initial one.

const blockBytes = 64

// macSHA256 writes HMAC-SHA-256(key, the concatenation of parts) to out.
func macSHA256(out *[sha256.Size]byte, key []byte, parts ...[]byte) {
	var pad [blockBytes]byte
	var inner [sha256.Size]byte
	defer func() {
		wipe(pad[:])
		wipe(inner[:])
	}()
	if len(key) > blockBytes {
		hashed := sha256.Sum256(key)
		copy(pad[:], hashed[:])
		wipe(hashed[:])
	} else {
		copy(pad[:], key)
	}
	h := sha256.New()
	defer h.Reset()
	xorPad(&pad, 0x36)
	h.Write(pad[:])
	for _, p := range parts {
		h.Write(p)
	}
	h.Sum(inner[:0])
	h.Reset()
	xorPad(&pad, 0x36^0x5c)
	h.Write(pad[:])
	h.Write(inner[:])
	h.Sum(out[:0])
}

func xorPad(pad *[blockBytes]byte, b byte) {
	for i := range pad {
		pad[i] ^= b
	}
}

// wipe zeroes b.
func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
}
