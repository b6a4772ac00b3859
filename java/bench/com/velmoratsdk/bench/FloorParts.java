package com.velmoratsdk.bench;

import com.velmoratsdk.ReferenceMinterAccess;
import com.velmoratsdk.SignedLink;

/**
 * The boundary taken apart: each of JniFloor's parts (one kind of VM call) timed beside the whole
 * floor, nativeMint and the pure-Java mint, on both documents, rounds rotating as in MintBench.
 * Not run by the report; for an account of where nativeMint's time in the VM goes. The same
 * system properties as MintBench (bench.warmup, bench.iterations, bench.rounds).
 */
public final class FloorParts {
  private FloorParts() {}

  public static void main(String[] args) {
    int warmup = Integer.getInteger("bench.warmup", 100000);
    int iterations = Integer.getInteger("bench.iterations", 40000);
    int rounds = Integer.getInteger("bench.rounds", 15);
    final ReferenceMinterAccess reference = new ReferenceMinterAccess();
    MintBench.Minter[] minters = {
      SignedLink::nativeMint, reference::mint, JniFloor::nativeFloor, JniFloor::nativeNothing,
      JniFloor::nativeFindClass, JniFloor::nativeTypeChecks, JniFloor::nativeInstanceChecks,
      JniFloor::nativeLengths, JniFloor::nativeRegions, JniFloor::nativeUtfChars,
      JniFloor::nativeUtf16Document, JniFloor::nativeRegionDocument, JniFloor::nativeResult,
    };
    String[] names = {
      "native_mint", "java_mint", "floor", "nothing", "find_class", "type_checks",
      "instance_checks", "lengths", "regions", "utf_chars", "utf16_document", "region_document",
      "result",
    };
    MintBench.Case[] cases = new MintBench.Case[2 * minters.length];
    for (int i = 0; i < minters.length; i++) {
      String name = "part_" + names[i];
      cases[2 * i] = new MintBench.Case(name + "_small", minters[i], MintBench.SMALL_DOC);
      cases[2 * i + 1] = new MintBench.Case(name + "_full", minters[i], MintBench.FULL_DOC);
    }
    MintBench.run(cases, warmup, iterations, rounds);
  }
}
