#pragma once
// Live channel records shared by every live screen, the playback engine, the programme
// guide and the remote control. Plain values: a list belongs to whoever holds it, and a
// worker hands its list over by moving it into its message.
#include <optional>
#include <string>
#include <vector>

namespace catalogo {

// One stream address of a channel. Optional texts are absent or non-empty.
struct ChannelSource {
  std::string url;                     // "fonte"
  std::optional<std::string> quality;  // "qualidade"
  std::optional<std::string> name;     // "nome"
  std::optional<std::string> referer;  // "referer": HTTP Referer sent when playing
  std::optional<std::string> agent;    // "agente": HTTP User-Agent sent when playing
  std::optional<std::string> key;      // "chave": parsed lists never keep a keyed source

  bool operator==(const ChannelSource&) const = default;
};

// One live channel. `name` is its identity (favourites, last channel, merging, guide).
struct ChannelEntry {
  std::string name;
  std::vector<ChannelSource> sources;  // file order; the first is the default source
  std::optional<std::string> logo;
  std::optional<std::string> category;  // absent or empty: derived from the name

  bool operator==(const ChannelEntry&) const = default;
};

using ChannelList = std::vector<ChannelEntry>;

}  // namespace catalogo
