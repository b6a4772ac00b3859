// Command gocheck verifies the first case of the links file and a freshly minted link (secret in
// SIGNEDLINK_SECRET, key identifier "release-kid") with the Go verifier as a user fetches it: the
// release step builds it against the module archive through a module proxy folder.
// Usage: gocheck LINKS_JSON LINK
package main

import (
	"encoding/json"
	"fmt"
	"os"

	signedlink "velmoratsdk.example/signedlink/server/go"
)

func main() {
	var file struct {
		Cases []struct {
			Link       string `json:"link"`
			Secret     string `json:"secret"`
			Now        int64  `json:"now"`
			ClaimsJSON string `json:"claims_json"`
		} `json:"cases"`
	}
	data, err := os.ReadFile(os.Args[1])
	if err == nil {
		err = json.Unmarshal(data, &file)
	}
	if err != nil || len(file.Cases) == 0 {
		fail("cannot read the links file: %v", err)
	}
	v, _ := signedlink.New()
	c := file.Cases[0]
	if r := v.VerifyAt(c.Link, signedlink.OneSecret([]byte(c.Secret)), c.Now); !r.Valid() || r.ClaimsJSON != c.ClaimsJSON {
		fail("vector: %+v", r)
	}
	pinned, _ := signedlink.New(signedlink.WithExpectedKeyID("release-kid"))
	if r := pinned.Verify(os.Args[2], signedlink.OneSecret([]byte(os.Getenv("SIGNEDLINK_SECRET")))); !r.Valid() {
		fail("minted link: %s", r.Reason)
	}
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "FAIL: "+format+"\n", args...)
	os.Exit(1)
}
