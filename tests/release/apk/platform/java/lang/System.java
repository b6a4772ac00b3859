// A platform stub, see Object.java.
package java.lang;

public final class System {
  public static void loadLibrary(String name) {}
}
