// The subtitle services' answers: an id table and an add-on reply, any bytes, without a
// fault; every table entry holds a well-formed IMDb id, and the offers keep the
// per-language limits, the table's language order and file names inside the folder.
#include <iterator>

#include <nlohmann/json.hpp>

#include "comum.h"
#include "reproducao/legendas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::text(data, size);
  for (const auto& [id, imdb] : reproducao::parse_imdb_table(text))
    fuzz::check(reproducao::is_imdb_id(imdb), "a malformed IMDb id was kept");

  auto reply = nlohmann::json::parse(text, nullptr, false);
  if (reply.is_discarded()) return 0;
  auto offers = reproducao::collect_subtitle_offers(reply);
  size_t language = 0, in_language = 0;
  for (const auto& o : offers) {
    while (language < std::size(reproducao::kSubtitleLanguages) &&
           reproducao::kSubtitleLanguages[language].code != o.language) {
      ++language;
      in_language = 0;
    }
    fuzz::check(language < std::size(reproducao::kSubtitleLanguages),
                "an offer out of the language order");
    ++in_language;
    fuzz::check(in_language <= reproducao::kSubtitleLanguages[language].most,
                "more offers than a language allows");
    std::string name = reproducao::subtitle_file_name(o.id);
    fuzz::check(name.find('/') == std::string::npos && name.find("..") == std::string::npos,
                "a file name that leaves the folder");
  }
  return 0;
}
