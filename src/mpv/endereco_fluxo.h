#pragma once
// A stream's address read once on its way to libmpv: the address check, the protocol
// allow-list and the road of the load all take its scheme from here. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace mpv {

struct StreamAddress {
  std::string text;
  // Lower-case; none when the address is not a network stream's (http, https, rtmp*,
  // rtsp*, rtp, udp, srt, mms*).
  std::optional<std::string> network_scheme;
  bool web = false;  // http or https
};

// The scheme is what comes before the first "://" (`rede::read_address`); an address whose
// authority libcurl refuses names none.
StreamAddress read_stream_address(std::string_view url);

}  // namespace mpv
