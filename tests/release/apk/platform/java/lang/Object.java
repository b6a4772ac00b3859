// The platform classes the app's code reaches, as stubs (what android.jar is to
// an Android build): ProGuard needs them as library classes, and the JDK's own
// are of a class-file version Debian's ProGuard cannot read.
package java.lang;

public class Object {
  public Object() {}
}
