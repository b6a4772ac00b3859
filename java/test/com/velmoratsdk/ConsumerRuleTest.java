package com.velmoratsdk;

import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The R8 consumer rule in java/consumer-rules.pro keeps exactly what the native library looks up:
 * each class it names exists, each member it keeps is a native method of that class with that
 * signature, and every native method of the host class is kept.
 */
public final class ConsumerRuleTest {
  private static int failures = 0;

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.err.println("FAIL: " + what);
    }
  }

  private static final Pattern KEEP =
      Pattern.compile("-keep[\\w,]*\\s+class\\s+([\\w.$]+)\\s*\\{([^}]*)\\}");
  private static final Pattern MEMBER =
      Pattern.compile("((?:\\w+\\s+)*)([\\w.$\\[\\]]+)\\s+(\\w+)\\s*\\(([^)]*)\\)\\s*;");

  /** The signature of a method as the rule writes it: "name(type, type)". */
  private static String signature(Method m) {
    StringBuilder s = new StringBuilder(m.getName()).append('(');
    Class<?>[] params = m.getParameterTypes();
    for (int i = 0; i < params.length; i++) {
      s.append(i == 0 ? "" : ", ").append(params[i].getTypeName());
    }
    return s.append(')').toString();
  }

  public static void main(String[] args) throws IOException {
    String rule = new String(Files.readAllBytes(Paths.get(System.getProperty("signedlink.root"),
        "java", "consumer-rules.pro")), StandardCharsets.UTF_8).replaceAll("(?m)#.*$", "");
    Matcher keep = KEEP.matcher(rule);
    Set<String> keptHostMethods = new HashSet<>();
    int numBlocks = 0;
    while (keep.find()) {
      numBlocks++;
      String className = keep.group(1);
      Class<?> cls;
      try {
        // Not initialised: the host class loads the library in its initialiser.
        cls = Class.forName(className, false, ConsumerRuleTest.class.getClassLoader());
      } catch (ClassNotFoundException e) {
        check(false, "the rule keeps " + className + ", which does not exist");
        continue;
      }
      Matcher member = MEMBER.matcher(keep.group(2));
      while (member.find()) {
        String sig = member.group(3) + "(" + member.group(4).trim().replaceAll("\\s*,\\s*", ", ")
            + ")";
        Method found = null;
        for (Method m : cls.getDeclaredMethods()) {
          if (signature(m).equals(sig)) found = m;
        }
        check(found != null, "the rule keeps " + className + "." + sig + ", which does not exist");
        if (found == null) continue;
        check(found.getReturnType().getTypeName().equals(member.group(2)),
            sig + " returns " + found.getReturnType().getTypeName());
        check(Modifier.isNative(found.getModifiers()) == member.group(1).contains("native"),
            sig + ": native in the rule and in the class differ");
        if (cls == SignedLink.class) keptHostMethods.add(sig);
      }
    }
    check(numBlocks > 0, "the rule has no -keep block");
    for (Method m : SignedLink.class.getDeclaredMethods()) {
      if (Modifier.isNative(m.getModifiers())) {
        check(keptHostMethods.contains(signature(m)),
            "native method " + signature(m) + " is not kept by the rule");
      }
    }
    System.out.println("ConsumerRuleTest: " + numBlocks + " keep blocks, " + keptHostMethods.size()
        + " host methods kept, " + failures + " failures");
    System.exit(failures == 0 ? 0 : 1);
  }
}
