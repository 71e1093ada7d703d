#pragma once
// Stand-ins for records whose owning modules have not reached this branch yet. Each is
// replaced by the module's own type when it lands; until then the pump and the App use
// these shapes. Plain values, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nucleo::provisorio {

struct ChannelSource {
  std::string url;
  std::string quality;
  std::string name;
  std::optional<std::string> referrer;
  std::optional<std::string> user_agent;
};

struct ChannelEntry {
  std::string name;
  std::optional<std::string> logo;
  std::optional<std::string> category;
  std::vector<ChannelSource> sources;
};

struct RadioEntry {
  std::string name;
  std::string url;
  std::optional<std::string> logo;
};

struct ImageRequest {
  std::string key;
  std::string address;
  uint32_t max_side = 0;
};

struct DecodedImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct EventRecord {
  std::string home, away, league;
  int64_t start = 0, end = 0;
  std::optional<std::string> channel;
};

}  // namespace nucleo::provisorio
