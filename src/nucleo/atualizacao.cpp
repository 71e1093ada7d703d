/*
 * Decides whether the data service announces a version worth telling the user about, and sends the
 * answer through the worker channel. Both public checks go through start_check, which runs
 * check_update on a worker thread; that fetches the document and leaves the judging to
 * update_from_document. The dismissed version is the one piece of shared state, reached from
 * workers and the GUI thread, so each access holds its mutex. It lives in memory and is forgotten
 * when the process ends.
 */
#include "nucleo/atualizacao.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/configuracao.h"
#include "base/falhas.h"
#include "base/versao.h"
#include "nucleo/mensagem.h"
#include "rede/http.h"

namespace nucleo {
namespace {

std::mutex& dismissed_mutex() {
  static std::mutex m;
  return m;
}
// Returns a reference to the shared value, so the caller must hold dismissed_mutex for as long as
// it uses it.
std::optional<std::string>& dismissed_update_version() {
  static std::optional<std::string> v;
  return v;
}

// Keeps empty groups: "1..2" gives "1", "" and "2", and an empty text gives one empty group. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> groups;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    groups.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return groups;
    start = dot + 1;
  }
}

bool well_formed(std::string_view version) {
  auto groups = split_dots(version);
  if (groups.size() < 2 || groups.size() > 3) return false;
  return std::all_of(groups.begin(), groups.end(), [](std::string_view g) {
    return !g.empty() &&
           std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// True when `remote` is above `local`, a missing group counting as 0.
bool newer(const std::vector<uint32_t>& remote, const std::vector<uint32_t>& local) {
  // Groups compare as numbers from the left: 1.10 is above 1.9, while 1.2 and 1.2.0 are equal and
  // so not newer.
  for (size_t i = 0; i < std::max(remote.size(), local.size()); ++i) {
    uint32_t r = i < remote.size() ? remote[i] : 0, l = i < local.size() ? local[i] : 0;
    if (r != l) return r > l;
  }
  return false;
}

void start_check(WorkerSender s, bool on_request) {
  base::spawn_worker("atualizacao", [s = std::move(s), on_request] {
    // check_update gives nothing for a failed download as well, so a requested check then also
    // answers NoUpdateAvailable.
    if (auto info = check_update())
      (void)s.send(UpdateAvailable{std::move(*info)});
    else if (on_request)
      (void)s.send(NoUpdateAvailable{});
  });
}

}  // namespace

std::vector<uint32_t> parse_version_numbers(std::string_view text) {
  std::vector<uint32_t> numbers;
  for (std::string_view g : split_dots(text)) {
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(g.data(), g.data() + g.size(), n);
    // from_chars stops at the first non-digit, so the end test is what rejects "3b".
    if (g.empty() || ec != std::errc{} || end != g.data() + g.size()) break;
    numbers.push_back(n);
  }
  return numbers;
}

std::optional<UpdateInfo> update_from_document(const nlohmann::json& doc,
                                               std::string_view data_service) {
  if (!doc.is_object()) return std::nullopt;
  auto field = doc.find("versao");
  if (field == doc.end() || !field->is_string()) return std::nullopt;
  std::string version = field->get<std::string>();
  // "v1.4.0" becomes "1.4.0". A text of nothing but v's gives npos, which min turns into its full
  // length; the empty rest then fails well_formed.
  version.erase(0, std::min(version.find_first_not_of("vV"), version.size()));
  if (!well_formed(version)) return std::nullopt;
  if (!newer(parse_version_numbers(version), parse_version_numbers(base::kVersion)))
    return std::nullopt;
  {
    std::lock_guard lock(dismissed_mutex());
    // Compares text, not numbers: dismissing "1.4" does not hide "1.4.0". The stored text must
    // have the form of info.version, without the leading v.
    if (dismissed_update_version() == version) return std::nullopt;
  }
  UpdateInfo info;
  info.version = std::move(version);
  // Only JSON true: "true" and 1 do not close the window.
  auto expired = doc.find("expirada");
  info.expired = expired != doc.end() && expired->is_boolean() && expired->get<bool>();
  // The parser keeps a number written with a point or an exponent as a float, so only
  // whole non-negative numbers read as unsigned.
  auto left = doc.find("janela_resta");
  if (left != doc.end() && left->is_number_unsigned())
    info.window_seconds_left = left->get<uint64_t>();
  auto url = doc.find("url");
  info.download_address = url != doc.end() && url->is_string()
                              ? url->get<std::string>()
                              : std::string(data_service) + "/download/Quorvex-Instalador.exe";
  auto notes = doc.find("notas");
  if (notes != doc.end() && notes->is_string()) info.notes = notes->get<std::string>();
  return info;
}

std::optional<UpdateInfo> check_update() {
  const auto& service = base::config().data_service;
  if (!service) return std::nullopt;
  auto doc = rede::http_get_json(*service + "/versao.json");
  if (!doc) return std::nullopt;
  return update_from_document(*doc, *service);
}

void check_update_in_background(WorkerSender s) {
  start_check(std::move(s), false);
}
void check_update_on_request(WorkerSender s) {
  start_check(std::move(s), true);
}

void store_update_info(const std::string& version) {
  std::lock_guard lock(dismissed_mutex());
  // One version is remembered at a time; a new dismissal replaces the last.
  dismissed_update_version() = version;
}

void forget_dismissed_update_for_tests() {
  std::lock_guard lock(dismissed_mutex());
  dismissed_update_version().reset();
}

}  // namespace nucleo
