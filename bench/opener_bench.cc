// The server-side opener on a 1 MB link built to make a careless reader
// quadratic: "/r/v2." repeated before a real link's fields, read with nothing
// expected, with the expected key identifier and with the expected base URL.
// Linear readers take about the time of one pass over the text (plus at most
// one HMAC over it); a reader that compares texts per candidate takes seconds.
#include <benchmark/benchmark.h>

#include <string>

#include "link/mint_link.h"
#include "link_opener/link_opener.h"
#include "options/mint_options.h"

namespace {

using signedlink::server::OpenParams;

std::string adversarial_link() {
  signedlink::MintOptions options;
  if (!signedlink::parse_mint_options(options, R"({"id":"tt1"})")) std::abort();
  const signedlink::LinkKeys keys{"secret", "k", "https://h"};
  auto minted = signedlink::mint_link(keys, options);
  if (!minted) std::abort();
  const std::string link(minted.value().view());
  std::string routes;
  while (routes.size() < (1u << 20)) routes += "/r/v2.";
  return "https://h" + routes + link.substr(link.find("/r/v2."));
}

void open_1mb(benchmark::State& state, int setting) {
  const std::string link = adversarial_link();
  signedlink::server::OpenSettings settings;
  settings.max_link_len = static_cast<int64_t>(link.size());
  if (setting == 1) settings.expected_kid = "k";
  if (setting == 2) settings.expected_base_url = "https://h";
  const OpenParams params = signedlink::server::make_open_params(settings).value();
  for (auto _ : state) {
    signedlink::server::OpenedLink out;
    benchmark::DoNotOptimize(signedlink::server::open_link(out, link, "secret", params, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(link.size()));
}

void BM_OpenLink1MbRoutes_NothingExpected(benchmark::State& state) { open_1mb(state, 0); }
void BM_OpenLink1MbRoutes_ExpectedKid(benchmark::State& state) { open_1mb(state, 1); }
void BM_OpenLink1MbRoutes_ExpectedBase(benchmark::State& state) { open_1mb(state, 2); }
BENCHMARK(BM_OpenLink1MbRoutes_NothingExpected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLink1MbRoutes_ExpectedKid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenLink1MbRoutes_ExpectedBase)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
