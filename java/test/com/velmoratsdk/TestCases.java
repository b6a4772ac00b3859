package com.velmoratsdk;

import java.util.Objects;

/**
 * Runs the named cases of one test class without a test framework: each failure is printed with
 * its case name, the summary is one line, and the exit status is 1 when any case failed.
 */
final class TestCases {
  interface Body {
    void run() throws Exception;
  }

  private final String suite;
  private int passed;
  private int failed;
  private int skipped;

  TestCases(String suite) {
    this.suite = suite;
  }

  void run(String name, Body body) {
    try {
      body.run();
      passed++;
    } catch (Skip s) {
      skipped++;
      System.out.println("SKIP " + suite + "." + name + ": " + s.getMessage());
    } catch (Throwable t) {
      failed++;
      System.out.println("FAIL " + suite + "." + name + ": " + t);
      StackTraceElement[] where = t.getStackTrace();
      for (int i = 0; i < Math.min(where.length, 6); i++) {
        System.out.println("    at " + where[i]);
      }
    }
  }

  /** finish prints the summary and ends the process with the suite's status. */
  void finish() {
    System.out.println(suite + ": " + passed + " passed, " + failed + " failed, " + skipped
        + " skipped");
    System.exit(failed == 0 ? 0 : 1);
  }

  /** Thrown by a case that cannot run here, such as one that needs a file not given. */
  static final class Skip extends RuntimeException {
    private static final long serialVersionUID = 1L;

    Skip(String why) {
      super(why);
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new AssertionError(what);
    }
  }

  static void equal(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual)) {
      throw new AssertionError(what + ": expected <" + expected + "> but got <" + actual + ">");
    }
  }
}
