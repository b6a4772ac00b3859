package com.velmoratsdk;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Mints one link through the native library. Arguments: a file holding the signing secret, the
 * key identifier, the base URL and the options document. Prints the library version, then the
 * link on a line of its own.
 */
public final class Demo {
  public static void main(String[] args) throws Exception {
    if (args.length != 4) {
      System.err.println("usage: Demo SECRET_FILE KID BASE_URL OPTIONS_JSON");
      System.exit(2);
    }
    String secret = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8).trim();
    System.out.println("signedlink " + SignedLink.nativeVersion());
    String link = SignedLink.nativeMint(secret, args[1], args[2], args[3]);
    if (link == null) {
      System.err.println("the library refused the request");
      System.exit(1);
    }
    System.out.println(link);
  }
}
