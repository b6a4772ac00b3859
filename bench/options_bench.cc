// Options reader benchmark: parse_mint_options against nlohmann::json parsing
// the same text into its document tree and reading the fields out, on a
// document with only "id" and on one with every key set. A counting malloc
// reports the allocations per document of each.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>
#include <string_view>

#include "options/mint_options.h"
#include "support/alloc_counter.h"

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
#include <nlohmann/json.hpp>
#endif

namespace {

using signedlink::MintOptions;
using signedlink::Text;

// Both documents are namespace-scope strings, built before main runs, so their own allocations
// fall outside the counted loops.
const std::string kSmall = R"({"id":"tt0111161"})";

// The adjacent raw literals join into one JSON text with no whitespace between the pieces. The
// nested "client" object has no field in PeerOptions: the peer pays to parse it into the tree but
// reads nothing from it.
const std::string kFull =
    R"({"op":"velmorat","type":"tv","id":"tt0903747","s":5,"e":14,"dub":"en-US","audio":"eac3-5.1",)"
    R"("lang":"pt-BR","servers":["alpha.example","beta.example","gamma.example"],)"
    R"("providers":["prov-one","prov-two"],"verify":true,"expand":false,"stream":true,)"
    R"("subtitles":1,"opensubs":false,"preferAlt":true,"compact":true,"format":"m3u8",)"
    R"("ttlSec":3600,"client":{"abi":"x86_64"}})";

// The record is constructed and destroyed inside the loop, so each iteration pays for a fresh one
// and no string capacity carries over between documents. The allocation count is the difference of
// two readings of this thread's running total, divided by the iterations.
void run_signedlink(benchmark::State& state, const std::string& doc) {
  uint64_t allocs_before = signedlink::bench::thread_alloc_counts().num_allocs;
  for (auto _ : state) {
    MintOptions out;
    bool ok = static_cast<bool>(signedlink::parse_mint_options(out, doc));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.id.data());
  }
  uint64_t allocs = signedlink::bench::thread_alloc_counts().num_allocs - allocs_before;
  state.counters["allocs_per_doc"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Options_Small_Signedlink(benchmark::State& state) { run_signedlink(state, kSmall); }
void BM_Options_Full_Signedlink(benchmark::State& state) { run_signedlink(state, kFull); }
BENCHMARK(BM_Options_Small_Signedlink);
BENCHMARK(BM_Options_Full_Signedlink);

#if defined(SIGNEDLINK_HAVE_NLOHMANN)
// The same rules, read from the general-purpose reader's tree into an owned
// record of the same fields.
std::optional<int64_t> int64_view(const nlohmann::json& v) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values. 9223372036854775808 is stored as unsigned and yields nullopt here; further down,
  // get<int64_t> would turn it negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= uint64_t{INT64_MAX}) return static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The peer's record: the same fields as owned standard-library values.
struct PeerOptions {
  std::string op, type, id;
  uint32_t season = 1, episode = 1;
  // An absent key stays distinct from an empty value: "dub":"" gives an engaged empty string, no
  // "dub" gives nullopt.
  std::optional<std::string> dub, audio, lang, format;
  std::optional<std::vector<std::string>> servers, providers;
  bool verify = false, expand = false, stream = false, subtitles = true, opensubs = false,
       prefer_alt = false, compact = false;
  int64_t ttl_sec = 600;
};

// Fails only on malformed JSON, a root that is not an object, or an empty id. A key of the wrong
// type is treated as if it were missing.
bool read_with_nlohmann(PeerOptions& out, const std::string& doc) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  nlohmann::json j = nlohmann::json::parse(doc, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get_ref<const std::string&>();
  };
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  auto view = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return int64_view(*it);
  };
  // A missing or non-integer value counts as 1 and a negative one as 0, so "s":5 gives 5 and
  // "s":-3 gives 0.
  auto count = [&](const char* key) -> uint32_t {
    auto n = view(key);
    if (!n) return 1;
    return *n < 0 ? 0 : static_cast<uint32_t>(*n);
  };
  // Elements that are not strings are dropped: ["a",1,"b"] gives two entries. An empty array gives
  // an engaged empty list, not nullopt.
  auto list = [&](const char* key) -> std::optional<std::vector<std::string>> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> l;
    for (const auto& e : *it) {
      if (e.is_string()) l.push_back(e.get_ref<const std::string&>());
    }
    return l;
  };
  out.op = text("op").value_or("velmorat");
  out.type = text("type").value_or("movie");
  out.id = text("id").value_or("");
  out.season = count("s");
  out.episode = count("e");
  out.dub = text("dub");
  out.audio = text("audio");
  out.lang = text("lang");
  out.servers = list("servers");
  out.providers = list("providers");
  out.verify = flag("verify");
  out.expand = flag("expand");
  out.stream = flag("stream");
  // This key is read as a number, unlike the flags around it. Only an integer 0 turns it off;
  // "subtitles":false is not an integer, so it leaves the default of true.
  auto subtitles = view("subtitles");
  out.subtitles = !subtitles || *subtitles != 0;
  out.opensubs = flag("opensubs");
  out.prefer_alt = flag("preferAlt");
  out.compact = flag("compact");
  out.format = text("format");
  auto ttl = view("ttlSec");
  out.ttl_sec = ttl ? *ttl : 600;
  return !out.id.empty();
}

// Measures the same way as run_signedlink so the figures compare; the tree is built and freed
// within each call, so its cost is included.
void run_nlohmann(benchmark::State& state, const std::string& doc) {
  uint64_t allocs_before = signedlink::bench::thread_alloc_counts().num_allocs;
  for (auto _ : state) {
    PeerOptions out;
    bool ok = read_with_nlohmann(out, doc);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.id.data());
  }
  uint64_t allocs = signedlink::bench::thread_alloc_counts().num_allocs - allocs_before;
  state.counters["allocs_per_doc"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_Options_Small_Nlohmann(benchmark::State& state) { run_nlohmann(state, kSmall); }
void BM_Options_Full_Nlohmann(benchmark::State& state) { run_nlohmann(state, kFull); }
BENCHMARK(BM_Options_Small_Nlohmann);
BENCHMARK(BM_Options_Full_Nlohmann);
#endif

// Skipped values cost no allocation however large the document.
void BM_Options_LargeSkipped_Signedlink(benchmark::State& state) {
  std::string doc = R"({"id":"x","skip":[)";
  // Each element is 31 bytes, so the document comes to about 620 kB. It is built before
  // run_signedlink takes its first count, so growing the string is not measured.
  for (int i = 0; i < 20000; ++i) doc += R"({"a":[1.5e3,"text",null,true]},)";
  // Each element ends in a comma, so a final 0 is needed to keep the array valid JSON.
  doc += "0]}";
  run_signedlink(state, doc);
}
BENCHMARK(BM_Options_LargeSkipped_Signedlink);

}  // namespace

// This defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
