// The shared verifier corpus (vectors/corpus.json) through the C++ opener:
// every link under every setting must give the recorded verdict and, when
// valid, the recorded fields; every settings entry must be refused or
// accepted when the parameters are made; every lookup case must give its
// reason after asking for exactly its key identifiers. The other verifiers
// run the same file, so all of them read every link alike.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "link_opener/link_opener.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using nlohmann::json;

// Replays the corpus against the C++ opener and compares each outcome with the recorded one. An
// entry becomes an OpenSettings, make_open_params accepts or refuses it, and open_link then runs
// with those parameters, a key lookup and the entry's own time instead of the real clock. The
// verdict cases look keys up in a Table through TableLookup, while the lookup cases use a lambda
// that also records what it was asked. Settings point into strings held by the tests, so those
// strings must outlive the settings made from them.
struct Table {
  std::map<std::string, std::string, std::less<>> secrets;
  std::optional<std::string> others;
};

// Answers from a table it does not own. The secret it hands out is a view into the table's
// strings, so the table must outlive both this object and every use of the answer.
class TableLookup final : public server::KeyLookup {
 public:
  explicit TableLookup(const Table& t) : t_(t) {}
  server::KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    // The map's std::less<> comparator lets find take the string_view without first building a
    // string.
    auto it = t_.secrets.find(kid);
    if (it != t_.secrets.end()) {
      *secret = it->second;
      return server::KeyAnswer::kSecret;
    }
    // An identifier not in the table gets the catch-all secret if there is one; only without it is
    // the key unknown.
    if (!t_.others) return server::KeyAnswer::kNone;
    *secret = *t_.others;
    return server::KeyAnswer::kSecret;
  }

 private:
  const Table& t_;
};

// Holds bytes that a JSON text cannot carry as they are, such as ones that are not valid UTF-8.
// The result may contain NULs, so its length counts and not a terminator.
std::string bytes_of_hex(const std::string& hex) {
  const std::vector<uint8_t> b = testing::from_hex(hex);
  return std::string(b.begin(), b.end());
}

// json::parse throws on malformed text, and at() throws on a field that is not there, so a damaged
// corpus fails the test instead of passing with less checked.
json corpus() {
  return json::parse(testing::read_file(std::string(SIGNEDLINK_VECTORS_DIR) + "/../../vectors/corpus.json"));
}

TEST(LinkCorpus, EveryVerdictUnderEverySetting) {
  const json file = corpus();
  // All tables are made before any case runs. Cases name theirs by index and keep a reference to
  // it, which would break if the vector still grew.
  std::vector<Table> tables;
  for (const json& t : file.at("key_tables")) {
    Table table;
    for (const auto& [kid, hex] : t.at("secrets").items()) table.secrets[kid] = bytes_of_hex(hex);
    if (t.contains("others")) table.others = bytes_of_hex(t.at("others"));
    tables.push_back(std::move(table));
  }
  // The settings below leave key_label alone, so a corpus made for another label has to stop here,
  // with one message instead of a failure in case after case.
  ASSERT_EQ(std::string(file.at("label")), std::string(kKeyLabel)) << "the corpus is for another key label";
  size_t num_checked = 0;
  for (const json& c : file.at("cases")) {
    const std::string name = c.at("name");
    // A link that cannot be written as JSON text is given in hex instead.
    const std::string link = c.contains("link") ? c.at("link").get<std::string>() : bytes_of_hex(c.at("link_hex"));
    const Table& table = tables.at(c.at("keys").get<size_t>());
    const TableLookup keys(table);
    // Declared outside the settings loop because the settings refer to these strings until
    // open_link has returned.
    const std::string expected_kid = c.at("expected_kid"), expected_base = c.at("expected_base_url");
    // Each case is opened three times: with no expectation, with only the key identifier expected
    // and with only the base URL expected. Each run has a recorded verdict of its own.
    for (const char* setting : {"none", "kid", "base"}) {
      server::OpenSettings settings;
      // The corpus writes these numbers as text; std::stoll reads them and throws on one that does
      // not fit in a long long.
      settings.leeway_secs = std::stoll(c.at("leeway").get<std::string>());
      if (std::string_view(setting) == "kid") settings.expected_kid = expected_kid;
      if (std::string_view(setting) == "base") settings.expected_base_url = expected_base;
      const auto params = server::make_open_params(settings);
      ASSERT_TRUE(params) << name;
      server::OpenedLink out;
      const server::OpenStatus status =
          server::open_link(out, link, keys, params.value(), std::stoll(c.at("now").get<std::string>()));
      const std::string want = c.at("verdicts").at(setting);
      // Verdicts are compared by name, as the corpus records them, and not by the enum's numeric
      // value.
      ASSERT_EQ(server::open_status_name(status), want) << name << " (setting " << setting << ")";
      if (status == server::OpenStatus::kExpired) {
        // An expired link must not hand over its claims, so the field has to be empty still.
        EXPECT_EQ(out.claims_json, "") << name << ": not opened";
      }
      if (status == server::OpenStatus::kOk) {
        const json& o = c.at("opened");
        EXPECT_EQ(out.base_url, o.at("base_url").get<std::string>()) << name;
        EXPECT_EQ(out.kid, o.at("kid").get<std::string>()) << name;
        EXPECT_EQ(std::to_string(out.expires_at), o.at("expires_at").get<std::string>()) << name;
        EXPECT_EQ(out.link_nonce, o.at("link_nonce").get<std::string>()) << name;
        EXPECT_EQ(out.link_random, o.at("link_random").get<std::string>()) << name;
        EXPECT_EQ(out.claims_json, o.at("claims_json").get<std::string>()) << name;
      }
      ++num_checked;
    }
  }
  // Without this, an empty list of cases would pass with nothing checked.
  EXPECT_GT(num_checked, 0u);
}

// Fails on a field this runner does not know, so that a corpus entry with a new kind of setting is
// not run as if the field were absent.
void expect_only(const json& entry, const std::set<std::string>& known) {
  for (const auto& [key, value] : entry.items()) {
    EXPECT_TRUE(known.count(key)) << entry.value("name", "?") << ": field \"" << key << "\" not read";
  }
}

// settings_of reads the settings of a settings_* entry into texts that
// *settings points into; false when the entry asks for what a C++ caller
// cannot write (a missing lookup: KeyLookup is taken by reference).
struct SettingsTexts {
  // Must stay alive and in place while the settings are in use, since they point into these
  // strings.
  std::string label, kid, base;
};

bool settings_of(server::OpenSettings* settings, SettingsTexts* texts, const json& e) {
  expect_only(e, {"name", "key_label", "key_label_hex", "leeway", "max_link_len", "expected_kid", "expected_kid_hex",
                  "expected_kid_utf16_hex", "expected_base_url", "expected_base_url_hex",
                  "expected_base_url_utf16_hex", "missing_lookup"});
  // Comes after the check of the field names, so even a skipped entry has its fields looked at.
  if (e.contains("missing_lookup")) return false;
  if (e.contains("key_label")) texts->label = e.at("key_label");
  if (e.contains("key_label_hex")) texts->label = bytes_of_hex(e.at("key_label_hex"));
  // Set only once the text is final: assigning the string again after a view was taken could leave
  // that view dangling. When neither form is present the setting keeps its default. The identifier
  // and the base URL below follow the same order.
  if (e.contains("key_label") || e.contains("key_label_hex")) settings->key_label = texts->label;
  if (e.contains("leeway")) settings->leeway_secs = std::stoll(e.at("leeway").get<std::string>());
  if (e.contains("max_link_len")) settings->max_link_len = std::stoll(e.at("max_link_len").get<std::string>());
  if (e.contains("expected_kid")) texts->kid = e.at("expected_kid");
  if (e.contains("expected_kid_hex")) texts->kid = bytes_of_hex(e.at("expected_kid_hex"));
  if (e.contains("expected_kid") || e.contains("expected_kid_hex")) settings->expected_kid = texts->kid;
  if (e.contains("expected_base_url")) texts->base = e.at("expected_base_url");
  if (e.contains("expected_base_url_hex")) texts->base = bytes_of_hex(e.at("expected_base_url_hex"));
  if (e.contains("expected_base_url") || e.contains("expected_base_url_hex")) settings->expected_base_url = texts->base;
  return true;
}

// A KeyLookup cannot be missing (it is a reference), so "missing_lookup" is
// the one entry this runner skips.
TEST(LinkCorpus, SettingsAreRefusedOrAcceptedWhenMade) {
  const json file = corpus();
  size_t num_checked = 0;
  for (const char* list : {"settings_errors", "settings_ok"}) {
    // Both lists run through the same code; only the expected outcome differs.
    const bool want_ok = std::string_view(list) == "settings_ok";
    for (const json& e : file.at(list)) {
      server::OpenSettings settings;
      SettingsTexts texts;
      if (!settings_of(&settings, &texts, e)) continue;
      const auto params = server::make_open_params(settings);
      EXPECT_EQ(static_cast<bool>(params), want_ok) << list << ": " << e.at("name").get<std::string>();
      ++num_checked;
    }
  }
  // A floor on the count, so that a corpus cut short or mostly skipped does not pass unnoticed.
  EXPECT_GT(num_checked, 10u);
}

// The lookup answers C++ can give: bytes, text (its UTF-8 bytes), none, an
// empty secret, a failure. Cases that need an int, a bool, a float, an
// object or a list as an answer are skipped: a C++ lookup cannot give one.
TEST(LinkCorpus, LookupCases) {
  const json file = corpus();
  size_t num_checked = 0, num_skipped = 0;
  for (const json& c : file.at("lookup_cases")) {
    const std::string name = c.at("name");
    expect_only(c, {"name", "link", "now", "leeway", "expected_kid", "expected_base_url", "max_link_len", "lookup",
                    "reason", "calls"});
    struct Answer {
      server::KeyAnswer answer;
      std::string secret;
    };
    // What the lookup will say for each key identifier. The secrets live here, and the lambda
    // below hands out views into them, so the map must not change while a link is being opened.
    std::map<std::string, Answer, std::less<>> answers;
    bool expressible = true;
    for (const auto& [kid, a] : c.at("lookup").items()) {
      const std::string kind = a.at("kind");
      // "secret" and "text" differ only in how the corpus writes the bytes. "empty" is a secret of
      // no bytes, which is a different answer from "none", where the key is unknown.
      if (kind == "secret") answers[kid] = {server::KeyAnswer::kSecret, bytes_of_hex(a.at("hex"))};
      else if (kind == "text") answers[kid] = {server::KeyAnswer::kSecret, a.at("text")};
      else if (kind == "none") answers[kid] = {server::KeyAnswer::kNone, ""};
      else if (kind == "empty") answers[kid] = {server::KeyAnswer::kSecret, ""};
      else if (kind == "fails") answers[kid] = {server::KeyAnswer::kFailed, ""};
      else expressible = false;
    }
    // Looked at after the whole loop, so one answer that cannot be given drops the entire case.
    if (!expressible) {
      ++num_skipped;
      continue;
    }
    server::OpenSettings settings;
    settings.leeway_secs = std::stoll(c.at("leeway").get<std::string>());
    std::string kid, base;
    // The inner assignment runs first, so the setting is made from kid, which lives as long as the
    // settings do, and not from the temporary string.
    if (c.contains("expected_kid")) settings.expected_kid = kid = c.at("expected_kid").get<std::string>();
    if (c.contains("expected_base_url")) {
      settings.expected_base_url = base = c.at("expected_base_url").get<std::string>();
    }
    if (c.contains("max_link_len")) settings.max_link_len = std::stoll(c.at("max_link_len").get<std::string>());
    const auto params = server::make_open_params(settings);
    ASSERT_TRUE(params) << name;
    std::vector<std::string> calls;
    const server::KeyLookupFn keys([&](std::string_view k, std::string_view* secret) {
      // Recorded before the search, so identifiers without an answer are in the list too.
      calls.emplace_back(k);
      auto it = answers.find(k);
      // An identifier the case does not list counts as unknown.
      if (it == answers.end()) return server::KeyAnswer::kNone;
      *secret = it->second.secret;
      return it->second.answer;
    });
    server::OpenedLink out;
    const server::OpenStatus status =
        server::open_link(out, c.at("link").get<std::string>(), keys, params.value(),
                          std::stoll(c.at("now").get<std::string>()));
    EXPECT_EQ(server::open_status_name(status), c.at("reason").get<std::string>()) << name;
    // Compares order and repetitions as well as content. A case without "calls" expects an empty
    // list, meaning that the link is judged without asking for any key.
    EXPECT_EQ(calls, c.value("calls", std::vector<std::string>{})) << name;
    if (status == server::OpenStatus::kExpired) {
      EXPECT_EQ(out.claims_json, "") << name << ": not opened";
    }
    ++num_checked;
  }
  // Prints the number skipped, so that cases dropped by this runner stay visible in the test
  // output.
  std::printf("lookup cases: %zu run, %zu skipped (an answer that is not bytes, text, none or a failure)\n",
              num_checked, num_skipped);
  EXPECT_GT(num_checked, 10u);
}

}  // namespace
}  // namespace signedlink
