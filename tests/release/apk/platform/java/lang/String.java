// A platform stub, see Object.java.
package java.lang;

public final class String {}
