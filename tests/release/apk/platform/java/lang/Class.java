// A platform stub, see Object.java (ProGuard refers every class to it).
package java.lang;

public final class Class<T> {}
