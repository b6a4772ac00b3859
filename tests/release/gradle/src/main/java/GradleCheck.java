import com.velmoratsdk.SignedLink;
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;

/**
 * Built by Gradle from the release's Maven folder: mints a link with the AAR's host class and
 * x86_64 object and opens it with the verifier artifact, with the secret in SIGNEDLINK_SECRET.
 * Prints "gradle check: ok VERSION"; exits 1 when anything fails.
 */
public final class GradleCheck {
  public static void main(String[] args) {
    String secret = System.getenv("SIGNEDLINK_SECRET");
    String link = SignedLink.nativeMint(
        secret, "gradle-kid", "https://links.example.test/", "{\"id\":\"tt0133093\",\"ttlSec\":600}");
    if (link == null) fail("the library refused to mint");
    SignedLinkVerifier.Result r =
        SignedLinkVerifier.builder().keys(KeyResolver.ofText(k -> secret)).build().verify(link);
    if (!r.isValid()) fail("the verifier artifact refuses the minted link: " + r);
    if (!r.claimsJson().get().contains("\"id\":\"tt0133093\"")) fail("claims: " + r.claimsJson());
    System.out.println("gradle check: ok " + SignedLink.nativeVersion());
  }

  private static void fail(String what) {
    System.err.println("FAIL: " + what);
    System.exit(1);
  }
}
