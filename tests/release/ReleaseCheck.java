import com.velmoratsdk.SignedLink;
import com.velmoratsdk.verifier.KeyResolver;
import com.velmoratsdk.verifier.SignedLinkVerifier;

/**
 * Runs the released Android classes and shared object in a JVM: mints a link with the secret in
 * SIGNEDLINK_SECRET and opens it with the released JVM verifier. Prints "version VERSION" and
 * "link LINK" (the link goes on to the other verifiers); exits 1 when anything fails.
 */
public final class ReleaseCheck {
  public static void main(String[] args) {
    String secret = System.getenv("SIGNEDLINK_SECRET");
    String link = SignedLink.nativeMint(
        secret, "release-kid", "https://links.example.test/", "{\"id\":\"tt0133093\",\"ttlSec\":3600}");
    if (link == null) fail("the library refused to mint");
    SignedLinkVerifier.Result r =
        SignedLinkVerifier.builder().keys(KeyResolver.ofText(k -> secret)).build().verify(link);
    if (!r.isValid()) fail("the released verifier refuses the minted link: " + r);
    if (!r.claimsJson().get().contains("\"id\":\"tt0133093\"")) fail("claims: " + r.claimsJson());
    if (SignedLink.nativeMint("", "k", "https://x.test", "{\"id\":\"x\"}") != null) {
      fail("minted with an empty secret");
    }
    System.out.println("version " + SignedLink.nativeVersion());
    System.out.println("link " + link);
  }

  private static void fail(String what) {
    System.err.println("FAIL: " + what);
    System.exit(1);
  }
}
