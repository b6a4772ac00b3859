// parse_mint_options: the rule of every key, duplicates, refusals, and the
// refusals seen through the exported nativeMint.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/mint_options.h"
#include "support/fake_jni.h"
#include "support/jni_exports.h"

namespace signedlink {
namespace {

// Feeds literal JSON documents to parse_mint_options and compares the filled record, or the
// refusal, with what the key's rule gives. Most tests go through parse, which starts from a fresh
// record and turns a refusal into nullopt, and through with_member, which keeps the id usable so
// that one value alone varies. list_of turns a list of views into strings for comparison. Tests
// that need the fault, a reused record or a move call parse_mint_options themselves. The last test
// goes through nativeMint on a fake VM and checks what a refusal leaves behind there.
std::optional<MintOptions> parse(const std::string& document) {
  MintOptions out;
  if (!parse_mint_options(out, document)) return std::nullopt;
  // The record moves into the optional here, so the views a test reads have already been through
  // one move.
  return out;
}

// A document with a usable id and one more member.
std::string with_member(const std::string& key, const std::string& value) {
  // The value is raw JSON and goes in as it stands: key s with value 7 gives {"id":"x","s":7},
  // while a string value must bring its own quotes. The key is not escaped either.
  return R"({"id":"x",")" + key + "\":" + value + "}";
}

// Copies each view into a string, so the result no longer leans on the record and compares by
// content. The list must be present, since it is dereferenced without a check.
std::vector<std::string> list_of(const std::optional<TextViewList>& list) {
  std::vector<std::string> out;
  for (std::string_view t : *list) out.emplace_back(t);
  return out;
}

// A document with nothing but the id must be accepted, so every other key has a default or may be
// absent.
TEST(MintOptions, OnlyIdGivesEveryDefault) {
  auto o = parse(R"({"id":"tt0111161"})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->id, "tt0111161");
  EXPECT_EQ(o->op, "velmorat");
  EXPECT_EQ(o->type, "movie");
  EXPECT_EQ(o->season, 1u);
  EXPECT_EQ(o->episode, 1u);
  // These are optionals, so the test is for presence: a dub of "" would count as set here and fail
  // the line.
  EXPECT_FALSE(o->dub || o->audio || o->lang || o->format);
  EXPECT_FALSE(o->servers || o->providers);
  EXPECT_FALSE(o->verify || o->expand || o->stream || o->opensubs || o->prefer_alt || o->compact);
  // The one flag that is on by default, which is why it stands apart from the others.
  EXPECT_TRUE(o->subtitles);
  EXPECT_EQ(o->ttl_sec, 600);
}

// Each value differs from the key's default, so a key that is not read shows up at once. The
// booleans are all true here, so two of them swapped would pass; BooleanRule tells them apart by
// setting one at a time.
TEST(MintOptions, EveryKeySet) {
  auto o = parse(R"({"op":"play","type":"tv","id":"tt1","s":3,"e":12,"dub":"en","audio":"5.1",)"
                 R"("lang":"fr","servers":["a","b"],"providers":["p"],"verify":true,"expand":true,)"
                 R"("stream":true,"subtitles":0,"opensubs":true,"preferAlt":true,"compact":true,)"
                 R"("format":"hls","ttlSec":-30})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->op, "play");
  EXPECT_EQ(o->type, "tv");
  EXPECT_EQ(o->season, 3u);
  EXPECT_EQ(o->episode, 12u);
  EXPECT_EQ(o->dub.value(), "en");
  EXPECT_EQ(o->audio.value(), "5.1");
  EXPECT_EQ(o->lang.value(), "fr");
  EXPECT_EQ(list_of(o->servers), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list_of(o->providers), (std::vector<std::string>{"p"}));
  EXPECT_TRUE(o->verify && o->expand && o->stream && o->opensubs && o->prefer_alt && o->compact);
  // The integer 0 is what turns subtitles off; a JSON false would leave it on, as the Subtitles
  // test shows.
  EXPECT_FALSE(o->subtitles);
  EXPECT_EQ(o->format.value(), "hls");
  // A negative lifetime is kept as written, neither clamped to 0 nor replaced by 600.
  EXPECT_EQ(o->ttl_sec, -30);
}

TEST(MintOptions, Refusals) {
  // The document with the explicit length 11 is the ten bytes of {"id":"x"} and a NUL; without the
  // length the string would end before the NUL and the document would be valid. The form feed and
  // the byte order mark are there because JSON whitespace is only space, tab, line feed and
  // carriage return.
  const std::string cases[] = {
      "", " \t\r\n", "{}", "[]", R"("x")", "1", "true", "false", "null",
      R"([{"id":"x"}])",                       // only the top-level object's keys count
      R"({"k":{"id":"x"}})",                   // a nested id is not the id
      R"({"id":""})", R"({"id":1})", R"({"id":null})", R"({"id":["x"]})", R"({"id":{}})",
      R"({"ID":"x"})", R"({"Id":"x"})", R"({"id ":"x"})",
      R"({"id":"a","id":2})",                  // the last duplicate wins, and does not count
      R"({"id":"x"}x)", R"({"id":"x"},)", R"({"id":"x"}{})", std::string("{\"id\":\"x\"}\0", 11),
      "{\"id\":\"x\"}\f", "\xEF\xBB\xBF{\"id\":\"x\"}",
      R"({"id":"x","ttlSec":1e400})",          // too large for a double: unreadable
      R"({"id":"x","note":"\uD800"})",         // a lone surrogate under an unlisted key
      R"({"id":"x","servers":["\uDC00"]})",
      R"({"id":"x","note":"caf)" "\xE9" R"("})",  // not UTF-8
      R"({"id":"x",})", R"({"id":"x" "op":"y"})", R"({"id":'x'})", R"({id:"x"})",
      R"({"id":"x",,"op":"y"})", R"({"id":"x","servers":["a",]})", R"({"id":"x","servers":["a",,"b"]})",
      R"({"id":"x","servers":["a" "b"]})", R"({"id":"x":"y"})", R"({"id""x"})",
  };
  for (const std::string& doc : cases) EXPECT_FALSE(parse(doc)) << doc;
}

// The refusal says why: the document unreadable, or the required key
// missing (or not a string) or empty, with its name.
TEST(MintOptions, RefusalReasons) {
  struct Case {
    std::string doc;
    OptionsFault fault;
  };
  // Unreadable wins over everything else: 1e400 under "s" spoils the document although the id is
  // good. An array at the top is readable JSON without any keys, so it counts as a missing id, and
  // so does an id whose last value is the number 2.
  const Case cases[] = {
      {"", OptionsFault::kUnreadable},
      {R"({"id":"x"} x)", OptionsFault::kUnreadable},
      {R"({"id":"x","s":1e400})", OptionsFault::kUnreadable},
      {"{}", OptionsFault::kRequiredMissing},
      {R"([{"id":"x"}])", OptionsFault::kRequiredMissing},
      {R"({"id":"a","id":2})", OptionsFault::kRequiredMissing},
      {R"({"id":""})", OptionsFault::kRequiredEmpty},
  };
  for (const Case& c : cases) {
    MintOptions out;
    const OptionsStatus status = parse_mint_options(out, c.doc);
    // Must be an ASSERT, because the lines below read the error, which exists only on a refusal.
    ASSERT_FALSE(status) << c.doc;
    EXPECT_EQ(status.error().fault, c.fault) << c.doc;
    // An unreadable document has no key to blame, so the name is empty; the other two faults can
    // only come from the required key.
    EXPECT_EQ(status.error().key(), c.fault == OptionsFault::kUnreadable ? "" : "id") << c.doc;
    EXPECT_FALSE(options_fault_text(c.fault).empty());
  }
}

// The id is neither trimmed nor normalized: what counts is the decoded text of the last "id" at
// the top level.
TEST(MintOptions, IdIsTakenExactly) {
  struct Case {
    std::string doc;
    std::string id;
  };
  const Case cases[] = {
      {R"({"id":" a "})", " a "},
      {R"({"id":"   "})", "   "},  // only emptiness is refused here
      {R"({"id":"a","id":"b"})", "b"},
      {R"({"id":2,"id":"b"})", "b"},
      {R"({"\u0069d":"\u00e9\n"})", "\xC3\xA9\n"},
      {"{\"id\":\"x\"} \t\r\n", "x"},
      {"{ \"op\" :\t\"y\" ,\r\n\"id\"\n: \"x\" }", "x"},
      {R"({"id":"x","k":{"id":"y"}})", "x"},
  };
  for (const Case& c : cases) {
    auto o = parse(c.doc);
    ASSERT_TRUE(o) << c.doc;
    EXPECT_EQ(o->id, c.id) << c.doc;
  }
}

// One set of values runs through all six plain text keys. A value that is not a string gives the
// default for op and type but leaves the other four absent, and it never refuses the document.
TEST(MintOptions, TextRule) {
  struct Case {
    std::string value;
    std::optional<std::string> text;  // nullopt: the default (or absent)
  };
  const Case cases[] = {
      {R"("v")", "v"}, {R"("")", ""}, {R"("a\"b")", "a\"b"}, {"null", std::nullopt},
      {"1", std::nullopt}, {"true", std::nullopt}, {R"(["v"])", std::nullopt}, {R"({"v":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto o = parse(with_member("op", c.value));
    ASSERT_TRUE(o) << c.value;
    // An empty string is a value like any other: "" gives an empty op, not the default, while null
    // gives the default.
    EXPECT_EQ(o->op, c.text.value_or("velmorat")) << c.value;
    o = parse(with_member("type", c.value));
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(o->type, c.text.value_or("movie")) << c.value;
    for (const char* key : {"dub", "audio", "lang", "format"}) {
      o = parse(with_member(key, c.value));
      ASSERT_TRUE(o) << key << c.value;
      // Picks the field that belongs to the key. The key is made a std::string so that == compares
      // characters and not pointers.
      const std::optional<std::string_view>& field = std::string(key) == "dub"     ? o->dub
                                         : std::string(key) == "audio" ? o->audio
                                         : std::string(key) == "lang"  ? o->lang
                                                                       : o->format;
      // Presence is compared before content, so a present empty text and an absent one are not
      // mistaken for each other.
      ASSERT_EQ(field.has_value(), c.text.has_value()) << key << c.value;
      if (field) {
        EXPECT_EQ(*field, *c.text) << key << c.value;
      }
    }
  }
}

// Both counts follow one rule: a negative integer gives 0, any other integer in the signed 64-bit
// range gives its low 32 bits, and everything else gives the default 1.
TEST(MintOptions, SeasonAndEpisode) {
  struct Case {
    const char* value;
    uint32_t count;
  };
  // 4294967296 is 2^32, whose low 32 bits are 0, and 9223372036854775807 has all of its low 32
  // bits set, so it gives 4294967295. The row 4294967297 gives 1, which is also the default, so it
  // is its neighbours that prove the cut to 32 bits. The text -0 does not count as an integer and
  // gives 1, not 0.
  const Case cases[] = {
      {"-3", 0},
      {"0", 0},
      {"7", 7},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"9223372036854775807", 4294967295u},
      {"9223372036854775808", 1},  // above the signed range: no view
      {"-9223372036854775808", 0},
      {"2.0", 1},
      {"-0", 1},
      {"2e0", 1},
      {R"("2")", 1},
      {"true", 1},
      {"null", 1},
      {"[2]", 1},
  };
  for (const Case& c : cases) {
    auto o = parse(with_member("s", c.value));
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(o->season, c.count) << c.value;
    // The other count must stay at its default, which catches s and e being written to each
    // other's field.
    EXPECT_EQ(o->episode, 1u) << c.value;
    o = parse(with_member("e", c.value));
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(o->episode, c.count) << c.value;
    EXPECT_EQ(o->season, 1u) << c.value;
  }
}

TEST(MintOptions, TtlSec) {
  struct Case {
    const char* value;
    int64_t ttl;
  };
  // The full signed range passes unchanged, both ends included. One above the top,
  // 9223372036854775808, falls back to 600 rather than saturating, and 30.0 and 3e1 do too, since
  // a fraction or an exponent means the number is not an integer here.
  const Case cases[] = {
      {"30", 30},
      {"0", 0},
      {"-60", -60},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 600},
      {"30.0", 600},
      {"3e1", 600},
      {R"("30")", 600},
      {"false", 600},
  };
  for (const Case& c : cases) {
    auto o = parse(with_member("ttlSec", c.value));
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(o->ttl_sec, c.ttl) << c.value;
  }
  // Out of range for int64 gives the default, but out of range for a double makes the document
  // unreadable. The next line shows the same under ttlsec, an unlisted key, because ignored values
  // are still checked.
  EXPECT_FALSE(parse(with_member("ttlSec", "1e400")));
  EXPECT_FALSE(parse(with_member("ttlsec", "-1e400")));
}

// Only the integer 0 turns this off. Every other value leaves it on, including false, the text
// "0", 0.0 and -0, so a caller who writes false still gets subtitles.
TEST(MintOptions, Subtitles) {
  struct Case {
    const char* value;
    bool on;
  };
  // 18446744073709551615 is above the signed range and so does not count as an integer; the
  // default then gives on, the same result a counted non-zero integer has.
  const Case cases[] = {
      {"0", false}, {"1", true},     {"5", true},    {"-1", true},  {"false", true},
      {"true", true}, {"0.0", true}, {"-0", true},   {"null", true}, {R"("0")", true},
      {"18446744073709551615", true}, {"[0]", true},
  };
  for (const Case& c : cases) {
    auto o = parse(with_member("subtitles", c.value));
    ASSERT_TRUE(o) << c.value;
    EXPECT_EQ(o->subtitles, c.on) << c.value;
  }
}

// Only the JSON literal true turns these flags on; 1 and the text "true" do not, and neither
// refuses the document.
TEST(MintOptions, BooleanRule) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"true", true}, {"false", false}, {"1", false}, {R"("true")", false},
                        {"null", false}, {"[true]", false}};
  // The order must match the fields array below, because the index i pairs a key with its field. A
  // new flag needs an entry in both, and the bound 6 raised.
  const char* keys[] = {"verify", "expand", "stream", "opensubs", "preferAlt", "compact"};
  for (const char* key : keys) {
    for (const Case& c : cases) {
      auto o = parse(with_member(key, c.value));
      ASSERT_TRUE(o) << key << c.value;
      bool fields[] = {o->verify, o->expand, o->stream, o->opensubs, o->prefer_alt, o->compact};
      for (size_t i = 0; i < 6; ++i) {
        // True is expected for the key under test alone. With "stream" set to true only index 2 is
        // on; with "stream" set to 1 none is.
        EXPECT_EQ(fields[i], std::string(keys[i]) == key && c.on) << key << " " << c.value << " " << keys[i];
      }
    }
  }
  // Only the exact key: another letter case is an unlisted key.
  EXPECT_FALSE(parse(with_member("preferalt", "true"))->prefer_alt);
}

// An array counts whatever it holds: elements that are not strings are dropped and the rest keep
// their order and duplicates. Any other type leaves the list absent.
TEST(MintOptions, ListRule) {
  struct Case {
    std::string value;
    std::optional<std::vector<std::string>> list;
  };
  // [1,2,3] gives a list that is present and empty, while "a" gives none at all, and callers can
  // tell the two apart. Nested arrays are skipped whole, not flattened, so "nested" does not
  // appear and only "top" is left.
  const Case cases[] = {
      {R"(["a",2,null,"b","","a"])", std::vector<std::string>{"a", "b", "", "a"}},
      {"[]", std::vector<std::string>{}},
      {"[1,2,3]", std::vector<std::string>{}},
      {R"([["nested"],{"k":"v"},"top",[[]]])", std::vector<std::string>{"top"}},
      {R"([ "\u00e9" , "x\ty" ])", std::vector<std::string>{"\xC3\xA9", "x\ty"}},
      {R"("a")", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const char* key : {"servers", "providers"}) {
      auto o = parse(with_member(key, c.value));
      ASSERT_TRUE(o) << key << c.value;
      const auto& list = std::string(key) == "servers" ? o->servers : o->providers;
      const auto& other = std::string(key) == "servers" ? o->providers : o->servers;
      // The key not in the document must have no list, so elements kept for one key cannot turn up
      // under the other.
      EXPECT_FALSE(other) << key << c.value;
      ASSERT_EQ(list.has_value(), c.list.has_value()) << key << c.value;
      if (list) {
        EXPECT_EQ(list_of(list), *c.list) << key << c.value;
      }
    }
  }
  // A bad element anywhere in a list refuses the whole document.
  EXPECT_FALSE(parse(with_member("servers", R"(["a",01])")));
  EXPECT_FALSE(parse(with_member("servers", R"(["a",])")));
  // The list is never closed here: the document's own closing brace arrives while the array is
  // still open.
  EXPECT_FALSE(parse(with_member("servers", R"(["a")")));
  EXPECT_FALSE(parse(with_member("servers", R"(["a" "b"])")));
}

// A repeated key replaces the earlier value in full, even when the later
// value does not count and the field goes back to its default.
TEST(MintOptions, LastDuplicateWins) {
  // Most pairs go from a good value to a bad one, so s goes from 5 back to 1 and ttlSec from 5
  // back to 600. The key lang goes the other way, from 1 to "de".
  auto o = parse(R"({"id":"x","dub":"a","dub":1,"op":"a","op":null,"s":5,"s":"5","ttlSec":5,)"
                 R"("ttlSec":5.0,"verify":true,"verify":1,"subtitles":0,"subtitles":null,)"
                 R"("servers":["a"],"servers":"a","providers":["a"],"providers":["b","c"],)"
                 R"("lang":1,"lang":"de","format":"a","format":""})");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->dub);
  EXPECT_EQ(o->op, "velmorat");
  EXPECT_EQ(o->season, 1u);
  EXPECT_EQ(o->ttl_sec, 600);
  EXPECT_FALSE(o->verify);
  EXPECT_TRUE(o->subtitles);
  EXPECT_FALSE(o->servers);
  // The second list replaces the first and is not appended to it: "a" is gone.
  EXPECT_EQ(list_of(o->providers), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(o->lang.value(), "de");
  // An empty text as the last value is a real value, so format is present and empty, unlike dub,
  // whose last value was a number.
  ASSERT_TRUE(o->format);
  EXPECT_TRUE(o->format->empty());
}

TEST(MintOptions, NestedMembersFillNothing) {
  // Each nested value would change its field if it leaked out, since none equals the default. They
  // sit in an object, in an object within that one, and in an object inside an array.
  auto o = parse(R"({"id":"x","k":{"op":"no","servers":["no"],"s":9,"k":{"ttlSec":1}},)"
                 R"("l":[{"verify":true}]})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->op, "velmorat");
  EXPECT_FALSE(o->servers);
  EXPECT_EQ(o->season, 1u);
  EXPECT_EQ(o->ttl_sec, 600);
  EXPECT_FALSE(o->verify);
}

TEST(MintOptions, NestingUnderAKey) {
  // At most 127 containers may be open at once, and the document's own object is one of them: 1 +
  // 126 = 127 passes, 1 + 127 = 128 does not. The limit holds although the key is unlisted and its
  // value ignored.
  EXPECT_TRUE(parse(with_member("deep", std::string(126, '[') + std::string(126, ']'))));
  EXPECT_FALSE(parse(with_member("deep", std::string(127, '[') + std::string(127, ']'))));
  // Inside a list the list itself is one of the open containers.
  EXPECT_TRUE(parse(with_member("servers", "[" + std::string(125, '[') + std::string(125, ']') + "]")));
  // One object, the list and 126 arrays inside it make 128 open containers, one too many.
  EXPECT_FALSE(parse(with_member("servers", "[" + std::string(126, '[') + std::string(126, ']') + "]")));
}

TEST(MintOptions, ReusedRecordIsReset) {
  MintOptions out;
  ASSERT_TRUE(parse_mint_options(out, R"({"id":"x","dub":"d","servers":["s"],"s":4,"verify":true})"));
  // The second document names only the id, so whatever else the record still held from the first
  // would show below.
  ASSERT_TRUE(parse_mint_options(out, R"({"id":"y"})"));
  EXPECT_EQ(out.id, "y");
  EXPECT_FALSE(out.dub || out.servers);
  EXPECT_EQ(out.season, 1u);
  EXPECT_FALSE(out.verify);
}

TEST(MintOptions, LargeDocuments) {
  // Megabytes of skipped values, and a kept text of megabytes.
  std::string big = R"({"id":"x","skip":[)";
  // Each element ends in a comma, so the array needs one more value after the loop; the 0 on the
  // next line is that value.
  for (int i = 0; i < 1'000'000; ++i) big += R"({"a":[1.5e3,"s",null]},)";
  big += R"(0],"op":")" + std::string(8'000'000, 'o') + R"("})";
  auto o = parse(big);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->op.size(), 8'000'000u);
  // Turns the final closing brace into a bracket. The mistake is in the last byte, so the reader
  // must get through all the megabytes before it can refuse.
  big.back() = ']';
  EXPECT_FALSE(parse(big));
}

TEST(MintOptions, KeptTextsSurviveTheStorageGrowing) {
  // Kept texts well past the first buffer, and list entries past the first
  // array, each kept before the storage moves: every view must move along.
  std::string doc = R"({"id":"tt\u0031","dub":")" + std::string(3000, 'd') + R"(","servers":[)";
  std::vector<std::string> servers;
  for (int i = 0; i < 40; ++i) {
    // Entry i carries i * 50 letters after its number, from 2 bytes for entry 0 to 1953 for entry
    // 39. No two are equal, so a view that points at the wrong entry cannot pass.
    servers.push_back("s" + std::to_string(i) + std::string(static_cast<size_t>(i) * 50, 'x'));
    doc += (i == 0 ? "\"" : ",\"") + servers.back() + "\"";
  }
  // The escape at the start of lang makes this long text one that has to be decoded, not merely
  // referred to; dub above is the long text without any escape.
  doc += R"(],"lang":"\n)" + std::string(5000, 'l') + R"(","providers":["p",""],"format":"f"})";
  auto o = parse(doc);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->id, "tt1");
  EXPECT_EQ(*o->dub, std::string(3000, 'd'));
  EXPECT_EQ(list_of(o->servers), servers);
  EXPECT_EQ(*o->lang, "\n" + std::string(5000, 'l'));
  // The empty text at the end of the list must be kept as an entry of its own.
  EXPECT_EQ(list_of(o->providers), (std::vector<std::string>{"p", ""}));
  EXPECT_EQ(*o->format, "f");
}

// Texts with escapes are decoded inside the record's copy of the document,
// over their own bytes: every escape form, texts and list entries side by
// side (a decoded text must not spill into the next), a text at the very end,
// and the caller's document left as it was.
TEST(MintOptions, EscapesDecodeWhereTheyStand) {
  // The raw text is what stands between the quotes in the document, and text is what it must
  // decode to.
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {R"(\"\\\/)", "\"\\/"},
      {R"(a\b\f\n\r\tz)", "a\b\f\n\r\tz"},
      {R"(\u0041\u00e9\u20AC)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00x\uD83D\uDE00)", "\xF0\x9F\x98\x80x\xF0\x9F\x98\x80"},
      {R"(plain run \u0041 then a longer plain run after it\n)", "plain run A then a longer plain run after it\n"},
  };
  for (const Case& c : cases) {
    // The same text stands as a plain value, as the first and the last list entry and as the id at
    // the very end. The unescaped "d" and "s" between them would be damaged if a decoded neighbour
    // wrote past its own bytes.
    const std::string doc = R"({"lang":")" + c.raw + R"(","dub":"d","servers":[")" + c.raw + R"(","s",")" + c.raw +
                            R"("],"id":")" + c.raw + R"("})";
    const std::string before = doc;
    auto o = parse(doc);
    ASSERT_TRUE(o) << doc;
    EXPECT_EQ(doc, before);
    EXPECT_EQ(*o->lang, c.text) << doc;
    EXPECT_EQ(*o->dub, "d") << doc;
    EXPECT_EQ(list_of(o->servers), (std::vector<std::string>{c.text, "s", c.text})) << doc;
    EXPECT_EQ(o->id, c.text) << doc;
  }
}

// A record's lists survive its moves, whether their entries sit in the
// record itself (a few) or in an array of their own (many), and whatever the
// record moved onto held before.
TEST(MintOptions, ListsSurviveMoves) {
  std::string many = R"({"id":"m","servers":[)";
  std::vector<std::string> many_servers;
  for (int i = 0; i < 20; ++i) {
    many_servers.push_back("s" + std::to_string(i));
    many += (i == 0 ? "\"" : ",\"") + many_servers.back() + "\"";
  }
  many += "]}";
  const std::string few = R"({"id":"f","servers":["a","b"],"providers":["c"]})";
  // The first document is what the target holds before the move, the second what is moved onto it.
  // So a short list lands on a long one, a long one on a short one, and a short one on its like.
  for (const auto& [first, second] : {std::pair{few, many}, std::pair{many, few}, std::pair{few, few}}) {
    MintOptions a;
    MintOptions b;
    ASSERT_TRUE(parse_mint_options(a, first));
    ASSERT_TRUE(parse_mint_options(b, second));
    // Move assignment onto a record already in use, then move construction from the result: the
    // lists must come through both. Neither a nor b is read afterwards.
    a = std::move(b);
    MintOptions c(std::move(a));
    auto expected = parse(second);
    ASSERT_TRUE(expected);
    EXPECT_EQ(c.id, expected->id);
    EXPECT_EQ(list_of(c.servers), list_of(expected->servers));
    // The long document has no providers but the short one does. When long is moved onto short,
    // the old providers must vanish and not linger beside the new servers.
    EXPECT_EQ(c.providers.has_value(), expected->providers.has_value());
    if (c.providers) {
      EXPECT_EQ(list_of(c.providers), list_of(expected->providers));
    }
  }
}

// Through the exported entry point: an unreadable document, or one without a
// usable id, gives null and leaves nothing pending in the VM.
TEST(MintOptions, NativeMintRefusesUnreadableDocuments) {
  const std::string docs[] = {"", "{", "not json", R"({"id":""})", R"({"id":"x"} x)",
                              R"({"id":"x","s":1e400})", R"([{"id":"x"}])"};
  for (const std::string& doc : docs) {
    // A new VM for each document, so that what one call leaves behind cannot hide or spoil the
    // result of the next.
    testing::FakeJvm vm;
    // Only the last argument varies; the other three texts are the same in every call.
    jstring result = Java_com_velmoratsdk_SignedLink_nativeMint(
        vm.env(), nullptr, vm.string("secret"), vm.string("k1"), vm.string("https://h.example"),
        vm.string(doc));
    EXPECT_EQ(result, nullptr) << doc;
    EXPECT_FALSE(vm.exception_pending()) << doc;
    EXPECT_FALSE(vm.rule_broken()) << doc;
    // A refusal must also return whatever string buffers it took on the way, and the next check
    // wants nothing created for the caller.
    EXPECT_EQ(vm.buffers_outstanding(), 0) << doc;
    EXPECT_TRUE(vm.created().empty()) << doc;
  }
  // A null reference in place of the document is refused like an unreadable one: null comes back
  // and no exception is pending.
  testing::FakeJvm vm;
  EXPECT_EQ(Java_com_velmoratsdk_SignedLink_nativeMint(vm.env(), nullptr, vm.string("s"), vm.string("k"),
                                                       vm.string("u"), nullptr),
            nullptr);
  EXPECT_FALSE(vm.exception_pending());
}

}  // namespace
}  // namespace signedlink
