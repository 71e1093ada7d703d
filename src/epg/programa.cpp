#include "epg/programa.h"

#include <cstdio>
#include <utility>

#include "base/texto.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

// Decodes the code point starting at i (lenient: a stray byte counts as itself).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n = c < 0x80             ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 1;
  if (i + n > s.size()) n = 1;
  for (size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) n = 1;
  len = n;
  if (n == 1) return c;
  char32_t cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  return cp;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t len = 0;
  while (!s.empty() && base::is_unicode_space(decode_at(s, 0, len))) s.remove_prefix(len);
  while (!s.empty()) {
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    char32_t cp = decode_at(s, i, len);
    if (i + len != s.size() || !base::is_unicode_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

namespace {

// Equal with ASCII letters compared without case; every other byte must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool GuideStore::install(GuideMap map) {
  if (map.empty()) return false;
  // The old map is freed by whoever drops its last reference, never inside the swap.
  map_.store(std::make_shared<const GuideMap>(std::move(map)));
  return true;
}

bool GuideStore::install_if_unchanged(const std::shared_ptr<const GuideMap>& seen, GuideMap map) {
  if (map.empty()) return false;
  // `seen` keeps its map alive, so its address can't come back for another map (no ABA).
  auto expected = seen;
  return map_.compare_exchange_strong(expected, std::make_shared<const GuideMap>(std::move(map)));
}

bool GuideStore::present() const {
  return map_.load() != nullptr;
}

size_t GuideStore::channel_count() const {
  auto map = map_.load();
  return map ? map->size() : 0;
}

std::optional<std::vector<ProgrammeEntry>> GuideStore::programmes(std::string_view channel) const {
  auto map = map_.load();
  if (!map) return std::nullopt;
  auto it = map->find(channel);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<const GuideMap> GuideStore::snapshot() const {
  return map_.load();
}

void GuideStore::clear() {
  map_.store(nullptr);
}

GuideStore& guide_store() {
  static GuideStore store;
  return store;
}

std::optional<ProgrammeNow> current_programme_in(const GuideStore& store, std::string_view channel,
                                                 int64_t now) {
  // Holding the shared map keeps it alive while walking, whatever is installed meanwhile.
  auto map = store.snapshot();
  if (!map) return std::nullopt;
  auto it = map->find(channel);
  if (it == map->end()) return std::nullopt;
  const auto& list = it->second;
  size_t i = 0;
  while (i < list.size() && !(list[i].start <= now && now < list[i].stop)) ++i;
  if (i == list.size()) return std::nullopt;
  if (is_placeholder_programme_title(list[i].title)) return std::nullopt;
  ProgrammeNow answer{list[i], std::nullopt};
  for (size_t j = i + 1; j < list.size(); ++j) {
    if (!is_placeholder_programme_title(list[j].title)) {
      answer.next = list[j];
      break;
    }
  }
  return answer;
}

std::optional<ProgrammeNow> current_programme_for_channel(std::string_view channel) {
  return current_programme_in(guide_store(), channel,
                              static_cast<int64_t>(plataforma::now_unix_seconds()));
}

bool is_placeholder_programme_title(std::string_view title) {
  std::string_view t = trim_white_space(title);
  return t.empty() || equals_ascii_nocase(t, "no data") ||
         equals_ascii_nocase(t, "sem informa\xC3\xA7\xC3\xA3o");
}

size_t guide_channel_count() {
  return guide_store().channel_count();
}

std::string format_clock_utc_minus3(int64_t unix_seconds) {
  // Shift in a wider type so the minimum int64 can't overflow.
  __int128 s = static_cast<__int128>(unix_seconds) - 10800;
  int64_t day = static_cast<int64_t>(s % 86400);
  if (day < 0) day += 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(day / 3600),
                static_cast<int>(day % 3600 / 60));
  return buf;
}

}  // namespace epg
