// claims_json byte for byte: the defaults, every option, each flag and
// optional member alone, the string escapes and the integer forms; and, over
// every combination of flags and optional members, that the names come out in
// ascending byte order with the values they stand for.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "claims/claim_set.h"

namespace signedlink {
namespace {

constexpr std::string_view kNonce = "AAAAAAAAAAAAAAAA";
constexpr int64_t kExp = 1767226200;

MintOptions defaults() {
  MintOptions o;
  o.id = "tt1";
  return o;
}

// The lists' entries live as long as the test program; their texts are
// literals or the cases' own strings.
TextViewList list_of(std::initializer_list<std::string_view> items) {
  static std::deque<std::vector<std::string_view>> keep;
  keep.emplace_back(items);
  return keep.back();
}

std::string json_of(const MintOptions& o, std::string_view kid = "k1", int64_t exp = kExp) {
  return std::string(claims_json(ClaimSet{o, kid, exp, kNonce}).view());
}

const std::string kTail = R"("kid":"k1","nce":"AAAAAAAAAAAAAAAA","op":"velmorat")";

TEST(ClaimsJson, DefaultsGiveNineMembers) {
  EXPECT_EQ(json_of(defaults()),
            R"({"e":1,"exp":1767226200,"id":"tt1","kid":"k1","nce":"AAAAAAAAAAAAAAAA","op":"velmorat",)"
            R"("s":1,"type":"movie","v":1})");
}

TEST(ClaimsJson, EveryOptionSet) {
  MintOptions o = defaults();
  o.type = "tv";
  o.season = 3;
  o.episode = 7;
  o.dub = "de";
  o.audio = "en";
  o.lang = "fr";
  o.servers = list_of({"s1"});
  o.providers = list_of({"p1", "p2"});
  o.verify = o.expand = o.stream = o.opensubs = o.prefer_alt = o.compact = true;
  o.subtitles = false;
  o.format = "hls";
  EXPECT_EQ(json_of(o),
            R"({"audio":"en","compact":1,"dub":"de","e":7,"exp":1767226200,"expand":1,"format":"hls",)"
            R"("id":"tt1","kid":"k1","lang":"fr","nce":"AAAAAAAAAAAAAAAA","op":"velmorat","opensubs":1,)"
            R"("preferAlt":1,"providers":["p1","p2"],"s":3,"servers":["s1"],"stream":1,"subtitles":0,)"
            R"("type":"tv","v":1,"verify":1})");
}

TEST(ClaimsJson, EachFlagAndOptionalMemberAlone) {
  struct Case {
    const char* name;
    std::function<void(MintOptions&)> set;
    std::string json;
  };
  const std::string head = R"({"e":1,"exp":1767226200)";
  const std::string mid = R"(,"id":"tt1",)" + kTail;
  const std::string s_part = R"(,"s":1)";
  const std::string end = R"(,"type":"movie","v":1)";
  const Case cases[] = {
      {"verify", [](MintOptions& o) { o.verify = true; }, head + mid + s_part + end + R"(,"verify":1})"},
      {"expand", [](MintOptions& o) { o.expand = true; }, head + R"(,"expand":1)" + mid + s_part + end + "}"},
      {"stream", [](MintOptions& o) { o.stream = true; }, head + mid + s_part + R"(,"stream":1)" + end + "}"},
      {"subtitles false", [](MintOptions& o) { o.subtitles = false; },
       head + mid + s_part + R"(,"subtitles":0)" + end + "}"},
      {"opensubs", [](MintOptions& o) { o.opensubs = true; }, head + mid + R"(,"opensubs":1)" + s_part + end + "}"},
      {"prefer_alt", [](MintOptions& o) { o.prefer_alt = true; },
       head + mid + R"(,"preferAlt":1)" + s_part + end + "}"},
      {"compact", [](MintOptions& o) { o.compact = true; }, R"({"compact":1,)" + head.substr(1) + mid + s_part + end + "}"},
      {"empty dub", [](MintOptions& o) { o.dub = std::string_view(); }, R"({"dub":"",)" + head.substr(1) + mid + s_part + end + "}"},
      {"empty audio", [](MintOptions& o) { o.audio = std::string_view(); },
       R"({"audio":"",)" + head.substr(1) + mid + s_part + end + "}"},
      {"empty format", [](MintOptions& o) { o.format = std::string_view(); },
       head + R"(,"format":"")" + mid + s_part + end + "}"},
      {"empty lang", [](MintOptions& o) { o.lang = std::string_view(); },
       head + R"(,"id":"tt1","kid":"k1","lang":"","nce":"AAAAAAAAAAAAAAAA","op":"velmorat")" + s_part + end + "}"},
      {"empty servers", [](MintOptions& o) { o.servers = TextViewList(); },
       head + mid + s_part + R"(,"servers":[])" + end + "}"},
      {"empty providers", [](MintOptions& o) { o.providers = TextViewList(); },
       head + mid + R"(,"providers":[])" + s_part + end + "}"},
      {"two servers", [](MintOptions& o) { o.servers = list_of({"b", "a"}); },
       head + mid + s_part + R"(,"servers":["b","a"])" + end + "}"},
  };
  for (const auto& c : cases) {
    MintOptions o = defaults();
    c.set(o);
    EXPECT_EQ(json_of(o), c.json) << c.name;
  }
}

TEST(ClaimsJson, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"\"\\", R"(\"\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\0\x01\x0b\x0e\x1f", 5), R"(\u0000\u0001\u000b\u000e\u001f)"},
      // Kept as they are: DEL, the solidus, U+00E9, U+2028, U+2029, a character
      // above U+FFFF, and the space.
      {"\x7f/\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80 ", "\x7f/\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80 "},
      {"a\"b\\c\td\x01" "e\xc3\xa9/", R"(a\"b\\c\td\u0001eé/)"},
      {" x ", " x "},  // the id is written unstripped
  };
  for (const auto& c : cases) {
    MintOptions o = defaults();
    o.id = c.in;
    EXPECT_EQ(json_of(o), R"({"e":1,"exp":1767226200,"id":")" + c.out + "\"," + kTail + R"(,"s":1,"type":"movie","v":1})")
        << testing::PrintToString(c.in);
    // The same escapes apply in every string member: the key identifier and
    // list elements included.
    MintOptions l = defaults();
    l.servers = list_of({c.in});
    std::string in_list = json_of(l, c.in);
    EXPECT_NE(in_list.find(R"("kid":")" + c.out + "\""), std::string::npos);
    EXPECT_NE(in_list.find(R"("servers":[")" + c.out + "\"]"), std::string::npos);
  }
}

// The escaped form of s, byte by byte: the writer's reference.
std::string escaped(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char u[8];
          snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

TEST(ClaimsJson, StringsOfEveryLengthWithAStopAnywhere) {
  // Lengths around the writer's word and block sizes, plain or with one byte
  // to escape at each position, and a byte at or above 0x80 beside it.
  const char stops[] = {'"', '\\', '\n', '\x01', '\x1f'};
  for (size_t len = 0; len <= 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (char stop : stops) {
        std::string s(len, 'a');
        for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + i % 26);
        if (at < len) s[at] = stop;
        if (len > 1) s[(at + 1) % len] = '\xe9';
        MintOptions o = defaults();
        o.id = s;
        o.servers = list_of({s, "x"});
        const std::string json = json_of(o, s);
        const std::string e = escaped(s);
        SCOPED_TRACE(::testing::PrintToString(s));
        EXPECT_NE(json.find(R"("id":")" + e + R"(","kid":")" + e + "\""), std::string::npos) << json;
        EXPECT_NE(json.find(R"("servers":[")" + e + R"(","x"])"), std::string::npos) << json;
        if (at == len) break;  // no stop: one case is enough
      }
    }
  }
}

TEST(ClaimsJson, EveryBufferLengthGivesTheTextOrNothing) {
  // Below the text's length the writer refuses (whichever piece runs out of
  // room: a name, a string, its escapes or a number); at it and above, it
  // writes the text exactly and leaves the rest alone.
  MintOptions o = defaults();
  o.id = "tt\n12345678901234567890\"";
  o.dub = "de";
  o.servers = list_of({"alpha.example", ""});
  o.compact = true;
  o.season = 1234567;
  const ClaimSet claims{o, "k\x01", -1767226200, kNonce};
  const std::string text(claims_json(claims).view());
  ASSERT_EQ(claims_json_len(claims), text.size());
  for (size_t out_len = 0; out_len <= text.size() + 2; ++out_len) {
    std::string out(text.size() + 2, '#');
    std::optional<size_t> n = write_claims_json(out.data(), out_len, claims);
    if (out_len < text.size()) {
      EXPECT_FALSE(n) << out_len;
      EXPECT_EQ(out.find_first_not_of('#', out_len), std::string::npos) << out_len;
    } else {
      ASSERT_EQ(n, text.size()) << out_len;
      EXPECT_EQ(out.substr(0, text.size()), text);
      EXPECT_EQ(out.substr(text.size()), "##");
    }
  }
}

TEST(ClaimsJson, IntegerForms) {
  struct Case {
    int64_t exp;
    uint32_t season;
    std::string exp_text;
    std::string season_text;
  };
  const Case cases[] = {
      {0, 0, "0", "0"},
      {-30, 1, "-30", "1"},
      {INT64_MAX, UINT32_MAX, "9223372036854775807", "4294967295"},
      {INT64_MIN, 10, "-9223372036854775808", "10"},
  };
  for (const auto& c : cases) {
    MintOptions o = defaults();
    o.season = c.season;
    o.episode = c.season;
    std::string json = json_of(o, "k1", c.exp);
    EXPECT_EQ(json, R"({"e":)" + c.season_text + R"(,"exp":)" + c.exp_text + R"(,"id":"tt1",)" + kTail +
                        R"(,"s":)" + c.season_text + R"(,"type":"movie","v":1})");
  }
}

TEST(ClaimsJson, IntegersAroundEachPowerOfTen) {
  // The writer counts digits before writing them: every digit count, and
  // both sides of each step from one count to the next, in both signs.
  int64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    for (int64_t v : {power - 1, power, power + 1, -power, -(power - 1)}) {
      EXPECT_NE(json_of(defaults(), "k1", v).find(R"("exp":)" + std::to_string(v) + ","), std::string::npos) << v;
    }
    if (digits < 19) power *= 10;
  }
  for (uint32_t count : {9u, 10u, 99u, 100u, 999999999u, 1000000000u}) {
    MintOptions o = defaults();
    o.season = count;
    EXPECT_NE(json_of(o).find(R"("s":)" + std::to_string(count) + ","), std::string::npos) << count;
  }
}

TEST(ClaimsJson, EveryCombinationIsSortedAndFaithful) {
  // Seven flags and six optional members: 8192 requests.
  for (unsigned bits = 0; bits < (1u << 13); ++bits) {
    MintOptions o = defaults();
    auto on = [&](int i) { return (bits >> i & 1u) != 0; };
    o.verify = on(0);
    o.expand = on(1);
    o.stream = on(2);
    o.subtitles = !on(3);
    o.opensubs = on(4);
    o.prefer_alt = on(5);
    o.compact = on(6);
    if (on(7)) o.dub = "d";
    if (on(8)) o.audio = "a";
    if (on(9)) o.lang = "l";
    if (on(10)) o.servers = list_of({"s"});
    if (on(11)) o.providers = list_of({"p", "q"});
    if (on(12)) o.format = "f";
    std::string text = json_of(o);
    auto doc = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(doc.dump(), text) << "not compact: " << text;
    std::vector<std::string> names;
    for (auto it = doc.begin(); it != doc.end(); ++it) names.push_back(it.key());
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end())) << text;
    ASSERT_EQ(names.size(), 9u + static_cast<size_t>(__builtin_popcount(bits))) << text;
    for (const char* flag : {"verify", "expand", "stream", "opensubs", "preferAlt", "compact"}) {
      if (doc.contains(flag)) {
        ASSERT_EQ(doc[flag], 1) << text;
      }
    }
    if (doc.contains("subtitles")) {
      ASSERT_EQ(doc["subtitles"], 0) << text;
    }
    if (on(11)) {
      ASSERT_EQ(doc["providers"], nlohmann::ordered_json::array({"p", "q"})) << text;
    }
  }
}

}  // namespace
}  // namespace signedlink
