// The resolver's outside inputs: an IMDb table shard, an embed page and an add-on answer.
// Any bytes parse without a fault; what comes out is only an IMDb id or an http(s) address.
#include <nlohmann/json.hpp>

#include "comum.h"
#include "reproducao/resolvedor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::text(data, size);
  // The id is taken from the first line's first field, so matching lines are reachable.
  uint32_t id = 0;
  for (char c : text.substr(0, text.find('\t'))) {
    if (c < '0' || c > '9' || id > 100'000'000) break;
    id = id * 10 + static_cast<uint32_t>(c - '0');
  }
  if (auto imdb = reproducao::parse_imdb_table(text, id))
    fuzz::check(reproducao::is_imdb_id(*imdb), "a table gave a malformed id");
  for (const auto& u : reproducao::parse_embed_sources(text))
    fuzz::check(reproducao::is_outside_stream_address(u), "an embed page gave a non-http address");
  auto answer = nlohmann::json::parse(text, nullptr, false);
  for (const auto& u : reproducao::parse_addon_streams(answer))
    fuzz::check(reproducao::is_outside_stream_address(u), "an add-on gave a non-http address");
  return 0;
}
