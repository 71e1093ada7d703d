/*
 * Keeps the last reported text of a fixed list of libmpv properties, so a lookup needs no call
 * into libmpv. A property's position in `kWatchedProperties` is both its observe reply id and its
 * slot in `WatchedValues`, whose mutex guards writes and reads.
 */
#include "mpv/vigiadas.h"

#include <algorithm>

#include "base/texto.h"
#include "mpv/internos.h"

namespace mpv {
namespace {

std::optional<size_t> index_of(std::string_view name) {
  const auto it = std::find(kWatchedProperties.begin(), kWatchedProperties.end(), name);
  if (it == kWatchedProperties.end()) return std::nullopt;
  return static_cast<size_t>(it - kWatchedProperties.begin());
}

}  // namespace

bool watch_properties(const MpvLibrary& lib, mpv_handle* h) {
  if (!lib.observe_property) return false;
  bool all = true;
  for (size_t i = 0; i < kWatchedProperties.size(); ++i) {
    const std::string name(kWatchedProperties[i]);
    // A refusal doesn't end the loop: the remaining properties are still observed, though the
    // result is false.
    if (lib.observe_property(h, i, name.c_str(), MPV_FORMAT_STRING) < 0) all = false;
  }
  return all;
}

void note_watched_change(WatchedValues& values, uint64_t reply_id, const mpv_event_property& p) {
  // The range check must precede the indexing; the name check drops events whose id belongs to
  // another observation.
  if (reply_id >= kWatchedProperties.size() || !p.name || kWatchedProperties[reply_id] != p.name)
    return;
  // Stays empty for a non-string format or null data, and storing that erases the earlier text.
  std::optional<std::string> value;
  if (p.format == MPV_FORMAT_STRING && p.data)
    if (const char* text = *static_cast<char**>(p.data)) value = base::utf8_sanitize(text);
  std::lock_guard lock(values.mutex);
  values.values[reply_id] = std::move(value);
  values.reported[reply_id] = true;
}

std::optional<std::string> kept_value(WatchedValues& values, std::string_view name, bool& known) {
  known = false;
  const auto i = index_of(name);
  if (!i) return std::nullopt;
  std::lock_guard lock(values.mutex);
  // True with an empty result means the property was reported without text; false means no report
  // yet.
  known = values.reported[*i];
  return values.values[*i];
}

}  // namespace mpv
