/*
 * Turns catalogue text into channel lists and keeps a protected copy of that text on disk. At
 * start-up a list comes from the cache through `load_catalogue_file`; a refresh worker then
 * downloads the same file, parses it, stores the raw text and sends the list on. Both paths use
 * `parse_catalogue_text`, so a cached file gives the same channels as its download did. The
 * functions share no state in memory, only the cache file.
 */
#include "catalogo/catalogo_arquivo.h"

#include <filesystem>
#include <system_error>

#include "base/falhas.h"
#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/protecao.h"
#include "rede/http.h"

namespace catalogo {
namespace {

// Referrer and agent values go into a stream server's request headers: a stray CR or LF
// there would let a catalogue line add headers of its own.
std::string without_control_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Unsigned, so that the bytes of multi-byte UTF-8 characters compare as 0x80 and above and are
    // kept; a signed char would make them negative.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out;
}

enum class Key {
  Channel,
  Logo,
  Category,
  Source,
  Quality,
  SourceName,
  Referer,
  Agent,
  SourceKey,
  Other
};

Key classify(std::string_view raw_key) {
  // Keys match whatever their case or surrounding spaces: " Canal " is looked up as "canal".
  const std::string key = base::lower_text(base::trim(raw_key));
  static const struct {
    std::string_view text;
    Key key;
  } table[] = {
      {"canal", Key::Channel},   {"logo", Key::Logo},         {"categoria", Key::Category},
      {"fonte", Key::Source},    {"qualidade", Key::Quality}, {"nome", Key::SourceName},
      {"referer", Key::Referer}, {"agente", Key::Agent},      {"chave", Key::SourceKey},
  };
  for (const auto& row : table)
    if (key == row.text) return row.key;
  return Key::Other;
}

// A text that is empty once cleaned leaves the field as it was.
void set_unless_empty(ChannelSource& source, void (ChannelSource::*set)(std::optional<std::string>),
                      std::string value) {
  if (!value.empty()) (source.*set)(std::move(value));
}

std::filesystem::path cache_path(std::string_view file) {
  return plataforma::data_folder() / file;
}

std::string with_tag(std::string_view blob) {
  // The tag is what `load_catalogue_file` tests for, and strips, before it opens the blob.
  std::string bytes(kCatalogueCacheTag);
  bytes.append(blob);
  return bytes;
}

}  // namespace

CatalogueMessage make_catalogue_message(ChannelList channels) {
  return CatalogueLoaded{std::move(channels)};
}
CatalogueMessage make_restricted_catalogue_message(ChannelList channels) {
  return RestrictedCatalogueLoaded{std::move(channels)};
}
CatalogueMessage make_extra_channels_message(ChannelList channels) {
  return ExtraChannelsLoaded{std::move(channels), ExtraListOrigin::Catalogue};
}

// Works as a small state machine: the last channel, and the last source in it, are the ones that
// later lines fill in. A "canal" line opens a channel and a "fonte" line opens a source, so line
// order matters.
ChannelList parse_catalogue_text(std::string_view text) {
  ChannelList channels;
  for (std::string_view raw : base::split_lines(text)) {
    const std::string_view line = base::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view value = base::trim(line.substr(colon + 1));
    // A key without a value changes nothing: an empty "logo:" keeps the earlier logo, and an empty
    // "canal:" opens no channel.
    if (value.empty()) continue;
    const Key key = classify(line.substr(0, colon));
    if (key == Key::Other) continue;
    if (key == Key::Channel) {
      channels.emplace_back().set_name(value);
      continue;
    }
    if (channels.empty()) continue;  // channel or source key before the first "canal"
    ChannelEntry& channel = channels.back();
    switch (key) {
      case Key::Logo:
        channel.set_logo(value);
        continue;
      case Key::Category:
        channel.set_category(value);
        continue;
      case Key::Source:
        channel.sources.emplace_back().url = std::string(value);
        continue;
      default:
        break;
    }
    if (channel.sources.empty()) continue;  // source key before the channel's first "fonte"
    ChannelSource& source = channel.sources.back();
    switch (key) {
      case Key::Quality:
        // A repeated key overwrites, so the last value given for a source wins.
        source.set_quality(std::string(value));
        break;
      case Key::SourceName:
        source.set_name(std::string(value));
        break;
      case Key::Referer:
        set_unless_empty(source, &ChannelSource::set_referer, without_control_chars(value));
        break;
      case Key::Agent:
        set_unless_empty(source, &ChannelSource::set_agent, without_control_chars(value));
        break;
      case Key::SourceKey:
        source.set_key(std::string(value));
        break;
      default:
        break;
    }
  }
  // Keyed sources go only once all lines are read. Dropped at their "chave" line, they would leave
  // the source lines that follow to land on the previous source.
  for (ChannelEntry& channel : channels)
    std::erase_if(channel.sources, [](const ChannelSource& s) { return s.key().has_value(); });
  // Runs after the sources are filtered, so that a channel whose sources were all keyed goes too.
  std::erase_if(channels, [](const ChannelEntry& c) { return c.sources.empty(); });
  return channels;
}

void store_catalogue_cache(std::string_view file, std::string_view text) {
  const auto path = cache_path(file);
  auto blob = plataforma::protect_bytes(text, /*unprotect=*/false);
  if (!blob) {
    // The error code overload keeps a failed removal, such as a locked file, from throwing.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return;
  }
  plataforma::write_file_atomic(path, with_tag(*blob));  // a failed write keeps the old file
}

ChannelList load_catalogue_file(std::string_view file) {
  const auto path = cache_path(file);
  const auto bytes = plataforma::read_file(path);
  if (!bytes) return {};
  const std::string_view data = *bytes;
  if (data.starts_with(kCatalogueCacheTag)) {
    auto text =
        plataforma::protect_bytes(data.substr(kCatalogueCacheTag.size()), /*unprotect=*/true);
    // A blob that can't be opened gives an empty list and stays on disk; a later successful
    // refresh replaces it.
    if (!text || !base::is_valid_utf8(*text)) return {};
    return parse_catalogue_text(*text);
  }
  // A plain-text cache of an earlier version: protect it in place, keep it when that fails.
  if (!base::is_valid_utf8(data)) return {};
  if (auto blob = plataforma::protect_bytes(data, /*unprotect=*/false))
    plataforma::write_file_atomic(path, with_tag(*blob));
  // The list is returned whether or not the rewrite worked.
  return parse_catalogue_text(data);
}

void refresh_catalogue_file_thread(const CatalogueFileRow& row, const CatalogueSink& send) {
  auto text = rede::http_get_data_mirror(row.file);
  if (!text) return;
  ChannelList channels = parse_catalogue_text(*text);
  // Checked before the cache is touched, so a reply that is not a catalogue, such as an error
  // page, can't replace a good copy.
  if (channels.empty()) return;
  store_catalogue_cache(row.file, *text);
  // An empty sink is allowed: the cache is still refreshed. The list is moved out here, so nothing
  // may use it afterwards.
  if (send) send(row.make_message(std::move(channels)));
}

void start_catalogue_refresh(const CatalogueFileRow& row, CatalogueSink send) {
  // The worker owns copies of the row and the sink, but `row.file` is only a view: its text must
  // outlive the worker, as the literals in `kCatalogueFiles` do.
  base::spawn_worker("catalogo",
                     [row, send = std::move(send)] { refresh_catalogue_file_thread(row, send); });
}

}  // namespace catalogo
