package signedlink_test

import (
	"context"
	"errors"
	"fmt"
	"net/http"
	"net/http/httptest"
	"time"

	"velmoratsdk.example/signedlink"
)

func ExampleVerifier_VerifyAt() {
	link := "https://links.example/r/v2.k1.1767226200.E4Ye6oJw0IJAvHEz.sgIC-EVbOqIS7cAMDjysRAsA." +
		"pABaYGRLTMRJ5Ocj3O1UcQ.jnf4t2Z5T0NEkWEQe8WKXoy-YEgqf7UDLxFk4kk9ToARKkUz9yAmyeg7LIcBPkQnH9Dzp0" +
		"2Hju2y8FQNjxJFWeEqv_G0RksCyHyz0M_s2jLOK8p7nE95BDpHn3z2gXgLThSNA5z5p9rnObh8cmK-60Kn1-UMVpE58zt" +
		"5uQY5i4iKoJIfCNsRNLBAI01-aryqlcuScQ"
	keys := signedlink.Secrets{"k1": []byte("secret-1")}
	v, err := signedlink.New(keys, signedlink.WithExpectedBaseURL("https://links.example/"),
		signedlink.WithLeeway(30*time.Second))
	if err != nil {
		panic(err)
	}
	for _, now := range []int64{1767225600, 1767226230} {
		r, err := v.VerifyAt(context.Background(), link, time.Unix(now, 0))
		switch {
		case err == nil:
			fmt.Println(r.KeyID, r.ClaimsJSON)
		case errors.Is(err, signedlink.ErrExpired):
			fmt.Println("expired at", r.ExpiresAt)
		default:
			fmt.Println("refused:", r.Reason)
		}
	}
	// Output:
	// k1 {"e":1,"exp":1767226200,"id":"tt0133093","kid":"k1","nce":"E4Ye6oJw0IJAvHEz","op":"velmorat","s":1,"type":"movie","v":1}
	// expired at 1767226200
}

func ExampleMiddleware() {
	v, err := signedlink.New(signedlink.Secrets{"k1": []byte("secret-1")},
		signedlink.WithExpectedBaseURL("https://links.example"))
	if err != nil {
		panic(err)
	}
	mw, err := signedlink.Middleware(v)
	if err != nil {
		panic(err)
	}
	handler := mw(http.HandlerFunc(func(w http.ResponseWriter, req *http.Request) {
		r, _ := signedlink.FromContext(req.Context())
		fmt.Fprintln(w, r.KeyID, r.ClaimsJSON)
	}))
	// A tampered link: the middleware answers, the handler never runs.
	req := httptest.NewRequest("GET", "https://links.example/r/v2.k1.1767226200.E4Ye6oJw0IJAvHEz."+
		"sgIC-EVbOqIS7cAMDjysRAsA.AAAAAAAAAAAAAAAAAAAAAA.jnf4t2Z5T0NEkWEQe8WKXoy-YEgqf7UDLxFk4kk9ToARKk"+
		"Uz9yAmyeg7LIcBPkQnH9Dzp02Hju2y8FQNjxJFWeEqv_G0RksCyHyz0M_s2jLOK8p7nE95BDpHn3z2gXgLThSNA5z5p9rn"+
		"Obh8cmK-60Kn1-UMVpE58zt5uQY5i4iKoJIfCNsRNLBAI01-aryqlcuScQ", nil)
	w := httptest.NewRecorder()
	handler.ServeHTTP(w, req)
	fmt.Println(w.Code, w.Body.String())
	// Output:
	// 403 BAD_SIGNATURE
}
