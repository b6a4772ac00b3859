package signedlink

// macSHA256 writes HMAC-SHA-256 (RFC 2104) of key over the concatenation of parts to out. The
// padded keys and both hash states are wiped before it returns; crypto/hmac would keep its padded
// keys, the secret XOR a constant, in fields no caller can reach.
func macSHA256(out *[32]byte, key []byte, parts ...[]byte) {
	var d digest
	var pad [blockBytes]byte
	var inner [32]byte
	defer func() {
		d.wipe()
		wipe(pad[:])
		wipe(inner[:])
	}()
	if len(key) > blockBytes {
		d.reset()
		d.write(key)
		d.sum(&inner)
		copy(pad[:], inner[:])
	} else {
		copy(pad[:], key)
	}
	xorPad(&pad, 0x36)
	d.reset()
	d.write(pad[:])
	for _, p := range parts {
		d.write(p)
	}
	d.sum(&inner)
	xorPad(&pad, 0x36^0x5c)
	d.reset()
	d.write(pad[:])
	d.write(inner[:])
	d.sum(out)
}

func xorPad(pad *[blockBytes]byte, b byte) {
	for i := range pad {
		pad[i] ^= b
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
