package signedlink

import (
	"encoding/binary"
	"math/bits"
)

// SHA-256 (FIPS 180-4), written out for the hashes whose input is the signing secret: the HMAC
// and the key derivation. crypto/sha256 copies the last partial block of its input into its own
// state, and its Sum works on a copy of that state on the stack, where no caller can clear it;
// here every byte of state lives in a digest that its user wipes. No branch or index depends on
// the data.

const blockBytes = 64

var sha256Initial = [8]uint32{
	0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
}

var sha256Rounds = [64]uint32{
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

// digest is a SHA-256 computation in progress. Start it with reset; wipe it when done.
type digest struct {
	h       [8]uint32
	w       [64]uint32
	pending [blockBytes]byte
	numPend int    // bytes in pending
	length  uint64 // bytes written
}

func (d *digest) reset() {
	d.h = sha256Initial
	d.numPend = 0
	d.length = 0
}

// write adds p to the hashed data.
func (d *digest) write(p []byte) {
	d.length += uint64(len(p))
	if d.numPend > 0 {
		n := copy(d.pending[d.numPend:], p)
		d.numPend += n
		p = p[n:]
		if d.numPend < blockBytes {
			return
		}
		d.compress(d.pending[:])
		d.numPend = 0
	}
	for len(p) >= blockBytes {
		d.compress(p[:blockBytes])
		p = p[blockBytes:]
	}
	d.numPend = copy(d.pending[:], p)
}

// sum pads the data and writes its digest to out; d must be reset before it is used again.
func (d *digest) sum(out *[32]byte) {
	bitLength := d.length * 8
	var tail [blockBytes + 8]byte // the padding, "1" then zeros, and the length; not secret
	tail[0] = 0x80
	padLen := (blockBytes + 56 - d.numPend) % blockBytes
	if padLen == 0 {
		padLen = blockBytes
	}
	binary.BigEndian.PutUint64(tail[padLen:], bitLength)
	d.write(tail[:padLen+8])
	for i, v := range d.h {
		binary.BigEndian.PutUint32(out[4*i:], v)
	}
}

// wipe zeroes every byte of state. It is not inlined, so that its stores cannot be dropped as
// dead by the caller's compilation.
//
//go:noinline
func (d *digest) wipe() {
	*d = digest{}
}

func (d *digest) compress(block []byte) {
	w := &d.w
	for t := 0; t < 16; t++ {
		w[t] = binary.BigEndian.Uint32(block[4*t:])
	}
	for t := 16; t < 64; t++ {
		x, y := w[t-15], w[t-2]
		s0 := bits.RotateLeft32(x, -7) ^ bits.RotateLeft32(x, -18) ^ x>>3
		s1 := bits.RotateLeft32(y, -17) ^ bits.RotateLeft32(y, -19) ^ y>>10
		w[t] = w[t-16] + s0 + w[t-7] + s1
	}
	a, b, c, e0, e, f, g, k := d.h[0], d.h[1], d.h[2], d.h[3], d.h[4], d.h[5], d.h[6], d.h[7]
	for t := 0; t < 64; t++ {
		s1 := bits.RotateLeft32(e, -6) ^ bits.RotateLeft32(e, -11) ^ bits.RotateLeft32(e, -25)
		ch := (e & f) ^ (^e & g)
		t1 := k + s1 + ch + sha256Rounds[t] + w[t]
		s0 := bits.RotateLeft32(a, -2) ^ bits.RotateLeft32(a, -13) ^ bits.RotateLeft32(a, -22)
		maj := (a & b) ^ (a & c) ^ (b & c)
		k, g, f, e = g, f, e, e0+t1
		e0, c, b, a = c, b, a, t1+s0+maj
	}
	d.h[0] += a
	d.h[1] += b
	d.h[2] += c
	d.h[3] += e0
	d.h[4] += e
	d.h[5] += f
	d.h[6] += g
	d.h[7] += k
}
