// The shared verifier corpus (vectors/corpus.json) through the C++ opener:
// every link under every setting must give the recorded verdict and, when
// valid, the recorded fields. The other verifiers run the same file, so all
// of them read every link alike.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "link_opener/link_opener.h"
#include "support/vector_file.h"

namespace signedlink {
namespace {

using nlohmann::json;

struct Table {
  std::map<std::string, std::string, std::less<>> secrets;
  std::optional<std::string> others;
};

class TableLookup final : public server::KeyLookup {
 public:
  explicit TableLookup(const Table& t) : t_(t) {}
  server::KeyAnswer find(std::string_view kid, std::string_view* secret) const override {
    auto it = t_.secrets.find(kid);
    if (it != t_.secrets.end()) {
      *secret = it->second;
      return server::KeyAnswer::kSecret;
    }
    if (!t_.others) return server::KeyAnswer::kNone;
    *secret = *t_.others;
    return server::KeyAnswer::kSecret;
  }

 private:
  const Table& t_;
};

std::string bytes_of_hex(const std::string& hex) {
  const std::vector<uint8_t> b = testing::from_hex(hex);
  return std::string(b.begin(), b.end());
}

TEST(LinkCorpus, EveryVerdictUnderEverySetting) {
  const json file = json::parse(testing::read_file(std::string(SIGNEDLINK_VECTORS_DIR) + "/../../vectors/corpus.json"));
  std::vector<Table> tables;
  for (const json& t : file.at("key_tables")) {
    Table table;
    for (const auto& [kid, hex] : t.at("secrets").items()) table.secrets[kid] = bytes_of_hex(hex);
    if (t.contains("others")) table.others = bytes_of_hex(t.at("others"));
    tables.push_back(std::move(table));
  }
  ASSERT_EQ(std::string(file.at("label")), std::string(kKeyLabel)) << "the corpus is for another key label";
  size_t num_checked = 0;
  for (const json& c : file.at("cases")) {
    const std::string name = c.at("name");
    const std::string link = c.contains("link") ? c.at("link").get<std::string>() : bytes_of_hex(c.at("link_hex"));
    const Table& table = tables.at(c.at("keys").get<size_t>());
    const TableLookup keys(table);
    const std::string expected_kid = c.at("expected_kid"), expected_base = c.at("expected_base_url");
    for (const char* setting : {"none", "kid", "base"}) {
      server::OpenSettings settings;
      settings.leeway_secs = std::stoll(c.at("leeway").get<std::string>());
      if (std::string_view(setting) == "kid") settings.expected_kid = expected_kid;
      if (std::string_view(setting) == "base") settings.expected_base_url = expected_base;
      const auto params = server::make_open_params(settings);
      ASSERT_TRUE(params) << name;
      server::OpenedLink out;
      const server::OpenStatus status =
          server::open_link(out, link, keys, params.value(), std::stoll(c.at("now").get<std::string>()));
      const std::string want = c.at("verdicts").at(setting);
      ASSERT_EQ(server::open_status_name(status), want) << name << " (setting " << setting << ")";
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
  EXPECT_GT(num_checked, 0u);
}

}  // namespace
}  // namespace signedlink
