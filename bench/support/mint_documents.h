// The two options documents of the mint benchmarks, shared by mint_bench and
// strong_peer_bench so that both time the same requests: the small one (only
// "id") and the full one (every key set, 353 bytes).
#pragma once

#include <string_view>

namespace signedlink::bench {

inline constexpr std::string_view kSmallDocument = R"({"id":"tt0133093"})";

inline constexpr std::string_view kFullDocument =
    R"({"op":"velmorat","type":"tv","id":"tt0903747","s":5,"e":14,"dub":"en-US","audio":"eac3-5.1",)"
    R"("lang":"pt-BR","servers":["alpha.example","beta.example","gamma.example"],)"
    R"("providers":["prov-one","prov-two"],"verify":true,"expand":false,"stream":true,)"
    R"("subtitles":0,"opensubs":true,"preferAlt":true,"compact":true,"format":"m3u8",)"
    R"("ttlSec":3600})";

}  // namespace signedlink::bench
