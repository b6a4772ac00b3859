package signedlink

import (
	"context"
	"crypto/aes"
	"crypto/cipher"
	"crypto/hmac"
	"crypto/sha256"
	"encoding/base64"
	"strings"
	"testing"
)

// BenchmarkVerify checks the "defaults" link of the vector file, warm, beside the floor: the same
// crypto straight through the standard library (crypto/hmac, crypto/sha256, crypto/aes,
// crypto/cipher, encoding/base64), with no form checks and no wiping. Run both in one go and
// compare: go test -run '^$' -bench . -benchmem -count 5
func BenchmarkVerify(b *testing.B) {
	c := defaultsCase(b)
	v := mustNew(b, Secrets{c.KeyID: []byte(c.Secret)})
	ctx := context.Background()
	b.Run("signedlink", func(b *testing.B) {
		b.ReportAllocs()
		for i := 0; i < b.N; i++ {
			if r, _ := v.VerifyAtUnix(ctx, c.Link, c.Now); !r.Valid {
				b.Fatal(r.Reason)
			}
		}
	})
	b.Run("stdlib-floor", func(b *testing.B) {
		b.ReportAllocs()
		for i := 0; i < b.N; i++ {
			if claims, ok := floorVerify(c.Link, []byte(c.Secret), "lnkv2"); !ok || claims != c.ClaimsJSON {
				b.Fatal("floor failed")
			}
		}
	})
}

func defaultsCase(b testing.TB) validCase {
	var file struct {
		Cases []validCase `json:"cases"`
	}
	readJSON(b, linksFile, &file)
	for _, c := range file.Cases {
		if c.Name == "defaults" {
			return c
		}
	}
	b.Fatal("no defaults case")
	return validCase{}
}

// floorVerify is what a check costs at the least with the standard library: cut the fields,
// decode the signature and the payload, HMAC the signed text, derive the key, open the blob.
func floorVerify(link string, secret []byte, label string) (string, bool) {
	var dots [5]int
	end := len(link)
	for k := 4; k >= 0; k-- {
		end = strings.LastIndexByte(link[:end], '.')
		dots[k] = end
	}
	kidAt := strings.LastIndex(link[:dots[0]], route) + len(route)
	sig, err1 := base64.RawURLEncoding.DecodeString(link[dots[3]+1 : dots[4]])
	blob, err2 := base64.RawURLEncoding.DecodeString(link[dots[4]+1:])
	if err1 != nil || err2 != nil || len(blob) < 28 {
		return "", false
	}
	b := []byte(link)
	mac := hmac.New(sha256.New, secret)
	mac.Write([]byte("v2."))
	mac.Write(b[kidAt : dots[3]+1])
	mac.Write(b[dots[4]+1:])
	if !hmac.Equal(mac.Sum(nil)[:16], sig) {
		return "", false
	}
	key := sha256.Sum256([]byte(string(secret) + label + link[kidAt:dots[0]]))
	block, err := aes.NewCipher(key[:])
	if err != nil {
		return "", false
	}
	gcm, err := cipher.NewGCM(block)
	if err != nil {
		return "", false
	}
	plain, err := gcm.Open(nil, blob[:12], blob[12:], nil)
	return string(plain), err == nil
}
