// The request schema: one row per key of the options document. Everything
// that knows the keys is derived from these rows: the fields of MintRequest,
// the key lookup and the value rules of the options reader, the claims writer
// (claims/claim_set.cc) and the table of keys in docs/options.md (written by
// tests/options/options_doc.cc, which the test command compares with the
// file).
//
// A row is X(key, kind, member, default_value, claim, meaning):
//   key            the JSON name in the options document, compared byte for
//                  byte after escape decoding (at most 16 bytes)
//   kind           an OptionKind (below): the field's type, how the reader
//                  takes a value and what a value of another type or range
//                  gives, and how the claim is written
//   member         the MintRequest field
//   default_value  the field's value when the key is missing or its value
//                  does not count ({} for the kinds without a default)
//   claim          the claim's name in the sealed claim set, "" for none
//   meaning        one sentence for the documentation: what the claim says
//                  (or, without a claim, what the key does)
//
// Rows stand in ascending byte order of their claim names (rows without a
// claim anywhere): the claims writer writes them in row order, merged with the
// link's own claims ("exp", "kid", "nce", "v"), and a compile-time check
// refuses rows out of order.
#pragma once

#include <cstdint>

namespace signedlink {

enum class OptionKind : uint8_t {
  // A string's decoded text, empty allowed; otherwise the default.
  kText,
  // A string's decoded text; without a non-empty one there is no request.
  kRequiredText,
  // A string's decoded text, empty allowed; otherwise absent.
  kOptionalText,
  // An array's string elements in order, other elements skipped; otherwise
  // absent.
  kTextList,
  // true only for JSON true; anything else false. The claim is 1, written
  // only when the field is true.
  kFlag,
  // false only for the integer 0; anything else true. The claim is 0,
  // written only when the field is false.
  kOnUnlessZero,
  // An integer in the signed 64-bit range: negative gives 0, any other value
  // its low 32 bits; otherwise the default. The claim is always written.
  kCount,
  // An integer in the signed 64-bit range, unchanged; otherwise the default.
  kSeconds,
};

// clang-format off
#define SIGNEDLINK_OPTION_ROWS(X) \
  X("audio", kOptionalText, audio, {}, "audio", \
    "The audio track the link asks for.") \
  X("compact", kFlag, compact, false, "compact", \
    "Asks for the compact form of the response.") \
  X("dub", kOptionalText, dub, {}, "dub", \
    "The dubbed language the link asks for.") \
  X("e", kCount, episode, 1, "e", \
    "The episode number.") \
  X("expand", kFlag, expand, false, "expand", \
    "Asks for the expanded form of the response.") \
  X("format", kOptionalText, format, {}, "format", \
    "The stream or file format the link asks for.") \
  X("id", kRequiredText, id, {}, "id", \
    "The content id the link is for, exactly as the document gives it (a mint also refuses an id that is only " \
    "white space).") \
  X("lang", kOptionalText, lang, {}, "lang", \
    "The language the link asks for.") \
  X("op", kText, op, "velmorat", "op", \
    "The operation the link asks for.") \
  X("opensubs", kFlag, opensubs, false, "opensubs", \
    "Asks for open subtitles.") \
  X("preferAlt", kFlag, prefer_alt, false, "preferAlt", \
    "Asks for the alternative source first.") \
  X("providers", kTextList, providers, {}, "providers", \
    "The providers to use, in the order given.") \
  X("s", kCount, season, 1, "s", \
    "The season number.") \
  X("servers", kTextList, servers, {}, "servers", \
    "The servers to use, in the order given.") \
  X("stream", kFlag, stream, false, "stream", \
    "Asks for a stream rather than a file.") \
  X("subtitles", kOnUnlessZero, subtitles, true, "subtitles", \
    "Subtitles are on unless this claim says 0.") \
  X("ttlSec", kSeconds, ttl_sec, 600, "", \
    "How long the link lives, in seconds from the mint: its \"exp\" claim is the mint's time plus this " \
    "(0 and negative values allowed; a sum past the signed 64-bit range stops at its end).") \
  X("type", kText, type, "movie", "type", \
    "The media type of the content.") \
  X("verify", kFlag, verify, false, "verify", \
    "Asks the server to verify the content before serving it.")
// clang-format on

}  // namespace signedlink
