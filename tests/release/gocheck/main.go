// Command gocheck verifies the first case of the links file and a freshly minted link (secret in
// SIGNEDLINK_SECRET, key identifier "release-kid") with the Go verifier as a user fetches it: the
// release step builds it against the module archive through a module proxy folder.
// Usage: gocheck LINKS_JSON LINK
package main

import (
	"context"
	"encoding/json"
	"fmt"
	"os"

	"velmoratsdk.example/signedlink"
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
	ctx := context.Background()
	c := file.Cases[0]
	v, err := signedlink.New(signedlink.OneSecret([]byte(c.Secret)))
	if err != nil {
		fail("%v", err)
	}
	if r, err := v.VerifyAtUnix(ctx, c.Link, c.Now); err != nil || r.ClaimsJSON != c.ClaimsJSON {
		fail("vector: %+v, %v", r, err)
	}
	pinned, err := signedlink.New(signedlink.OneSecret([]byte(os.Getenv("SIGNEDLINK_SECRET"))),
		signedlink.WithExpectedKeyID("release-kid"))
	if err != nil {
		fail("%v", err)
	}
	if _, err := pinned.Verify(ctx, os.Args[2]); err != nil {
		fail("minted link: %v", err)
	}
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "FAIL: "+format+"\n", args...)
	os.Exit(1)
}
