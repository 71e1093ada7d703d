#include "epg/programa.h"

#include <cstdio>
#include <utility>

#include "base/texto.h"
#include "epg/hora.h"
#include "plataforma/relogio.h"

namespace epg {
namespace {

// Equal with ASCII letters compared without case; every other byte must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (base::ascii_lower(a[i]) != base::ascii_lower(b[i])) return false;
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
  std::string_view t = base::trim_unicode(title);
  return t.empty() || equals_ascii_nocase(t, "no data") ||
         equals_ascii_nocase(t, "sem informa\xC3\xA7\xC3\xA3o");
}

size_t guide_channel_count() {
  return guide_store().channel_count();
}

std::string format_clock_utc_minus3(int64_t unix_seconds) {
  const ClockTime t = clock_time(unix_seconds);
  // Written digit by digit: the screens format many of these on every frame.
  const char buf[5] = {static_cast<char>('0' + t.hour / 10), static_cast<char>('0' + t.hour % 10),
                       ':', static_cast<char>('0' + t.minute / 10),
                       static_cast<char>('0' + t.minute % 10)};
  return std::string(buf, sizeof buf);
}

}  // namespace epg
