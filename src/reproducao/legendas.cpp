/*
 * Finds online subtitles for a title and brings a chosen one to disk. find_online_subtitles turns
 * the database id into an IMDb id, asks the configured add-on about that title and lets
 * collect_subtitle_offers reduce the reply to a short list per language; download_subtitle then
 * turns one offer into a local file. Failures come back as empty results, so to the caller a
 * failed request looks the same as a title without subtitles.
 */
#include "reproducao/legendas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "base/configuracao.h"
#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "rede/http.h"

namespace reproducao {
namespace {

// Bucket key -> that bucket's table, for the whole run.
struct ImdbIdCache {
  std::mutex mutex;
  std::map<std::string, ImdbTable, std::less<>> buckets;
};

ImdbIdCache& imdb_id_cache() {
  static ImdbIdCache c;
  return c;
}

// Returns a copy, so the result stays valid after the lock is released and the table replaced or
// cleared.
std::optional<std::string> find_in(const ImdbTable& table, uint32_t id) {
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// A missing field, one that is not a string and a blank one all give "", which lets the caller go
// on to its next fallback with one test.
std::string text_field(const nlohmann::json& element, const char* key) {
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return std::string(base::trim_unicode(it->get_ref<const std::string&>()));
}

}  // namespace

ImdbTable parse_imdb_table(std::string_view text) {
  ImdbTable table;
  for (std::string_view line : base::split_lines(text)) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto id = base::parse_decimal_u64(base::trim_unicode(line.substr(0, tab)));
    // The range is tested before the narrowing cast, which would turn 4294967297 into 1 and file
    // the entry under another title.
    if (!id || *id > UINT32_MAX) continue;
    std::string_view rest = line.substr(tab + 1);
    // Without a second tab the search gives npos and the rest of the line is taken. From
    // "12<TAB>tt0000345<TAB>x" this leaves "tt0000345".
    std::string_view imdb = base::trim_unicode(rest.substr(0, rest.find('\t')));
    if (!is_imdb_id(imdb)) continue;
    table.insert_or_assign(static_cast<uint32_t>(*id), std::string(imdb));
  }
  return table;
}

std::optional<std::string> lookup_imdb_id(uint32_t id, bool series) {
  // The resolver's table files: one cache entry per file.
  const std::string bucket = imdb_table_path(id, series);
  auto& cache = imdb_id_cache();
  {
    std::lock_guard lock(cache.mutex);
    // A cached bucket that lacks the id answers "nothing" at once, without a new request.
    if (auto it = cache.buckets.find(bucket); it != cache.buckets.end())
      return find_in(it->second, id);
  }
  auto text = rede::http_get_data_mirror(bucket);
  if (!text) return std::nullopt;
  ImdbTable table = parse_imdb_table(*text);
  // Looked up before the table is moved into the cache. Two threads that both missed may fetch the
  // same bucket; the later store simply replaces the earlier one.
  auto found = find_in(table, id);
  std::lock_guard lock(cache.mutex);
  cache.buckets.insert_or_assign(bucket, std::move(table));
  return found;
}

void clear_imdb_id_cache() {
  std::lock_guard lock(imdb_id_cache().mutex);
  imdb_id_cache().buckets.clear();
}

std::string subtitle_resource(std::string_view imdb, bool series, uint32_t season,
                              uint32_t episode) {
  // Season 0 holds a series' specials, which the add-on only knows in the film form.
  if (series && season != 0)
    return "series/" + std::string(imdb) + ":" + std::to_string(season) + ":" +
           std::to_string(episode);
  return "movie/" + std::string(imdb);
}

std::vector<SubtitleOffer> collect_subtitle_offers(const nlohmann::json& reply) {
  std::vector<SubtitleOffer> offers;
  if (!reply.is_object()) return offers;
  auto list = reply.find("subtitles");
  if (list == reply.end() || !list->is_array()) return offers;
  // Languages form the outer loop, so the offers follow the table's order whatever the order of
  // the reply. `count` rises only for accepted elements, so skipped ones do not use up a
  // language's limit.
  for (const auto& language : kSubtitleLanguages) {
    size_t count = 0;
    for (const auto& element : *list) {
      if (count >= language.most) break;
      if (!element.is_object()) continue;
      auto lang = element.find("lang");
      if (lang == element.end() || !lang->is_string() ||
          lang->get_ref<const std::string&>() != language.code || !element.contains("url"))
        continue;
      std::string detail = text_field(element, "releaseGroup");
      if (detail.empty()) detail = text_field(element, "releaseFormat");
      // With neither field filled, the second English offer is labelled "Inglês · 2".
      if (detail.empty()) detail = std::to_string(count + 1);
      std::string service_id;
      if (auto id = element.find("id"); id != element.end()) {
        // The id may be a number or a string. Dumping handles both, and trimming the quotes makes
        // 42 and "42" the same; the replace handler keeps invalid UTF-8 from throwing.
        service_id = id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        size_t first = service_id.find_first_not_of('"');
        size_t last = service_id.find_last_not_of('"');
        service_id = first == std::string::npos ? "" : service_id.substr(first, last - first + 1);
      } else {
        service_id = std::to_string(count);
      }
      const auto& url = element["url"];
      SubtitleOffer offer;
      offer.id = std::string(language.code) + "-" + service_id;
      offer.language = std::string(language.code);
      offer.label = std::string(language.label) + " · " + detail;
      offer.address =
          url.is_string() ? std::string(base::trim_unicode(url.get_ref<const std::string&>())) : "";
      offers.push_back(std::move(offer));
      ++count;
    }
  }
  return offers;
}

std::vector<SubtitleOffer> find_online_subtitles(uint32_t id, bool series, uint32_t season,
                                                 uint32_t episode) {
  if (id == 0) return {};
  auto imdb = lookup_imdb_id(id, series);
  if (!imdb) return {};
  auto addon = base::config().text("addon_legendas");
  if (!addon) return {};
  // For IMDb id tt1, season 2, episode 3 the path after the add-on's address is
  // "/series/tt1:2:3.json".
  auto reply = rede::http_get_json(*addon + "/" +
                                   subtitle_resource(*imdb, series, season, episode) + ".json");
  if (!reply) return {};
  return collect_subtitle_offers(*reply);
}

// The id comes partly from the add-on's reply, so separators and dots must not reach the path:
// "eng-a/../b" becomes "eng-a____b" and stays inside the folder.
std::string subtitle_file_name(std::string_view offer_id) {
  std::string safe(offer_id);
  for (char& c : safe) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return "quorvex-legenda-" + safe + ".srt";
}

bool reusable_subtitle_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a link fails the regular-file test
  // below.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size <= 0) return false;
  auto text = plataforma::read_file(path);
  return text && text->find("-->") != std::string::npos;
}

std::optional<std::filesystem::path> download_subtitle(const SubtitleOffer& offer) {
  auto folder = plataforma::private_temp_folder();
  if (!folder) return std::nullopt;
  std::filesystem::path path = *folder / subtitle_file_name(offer.id);
  // Tested before the request, so picking the same offer again needs no network.
  if (reusable_subtitle_file(path)) return path;
  auto text = rede::http_get_text_alt(offer.address);
  if (!text || text->find("-->") == std::string::npos) return std::nullopt;
  // Renaming over the name replaces whatever was planted there, a link included.
  if (!plataforma::write_file_atomic(path, *text)) return std::nullopt;
  return path;
}

}  // namespace reproducao
