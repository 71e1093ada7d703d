/*
 * Sorts a stream address by its scheme, accepting only the listed network protocols and keeping
 * the text unchanged.
 */
#include "mpv/endereco_fluxo.h"

#include "base/texto.h"
#include "rede/enderecos.h"

namespace mpv {
namespace {

std::optional<std::string> network_scheme(std::string_view url) {
  const auto parts = rede::read_address(url);
  if (!parts || !parts->scheme || parts->scheme->empty()) return std::nullopt;
  std::string scheme;
  // Lower-cases while checking, so "HTTP" matches "http"; one character outside the allowed set
  // rejects the whole scheme.
  for (char c : *parts->scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return std::nullopt;
    scheme += base::ascii_lower(c);
  }
  static constexpr std::string_view exact[] = {"http", "https", "rtp", "udp", "srt"};
  static constexpr std::string_view families[] = {"rtmp", "rtsp", "mms"};
  for (auto s : exact)
    if (scheme == s) return scheme;
  // Families match by prefix, with letters only after it: "rtmps" and "mmsh" pass, "rtmp2" does
  // not.
  for (auto f : families)
    if (scheme.starts_with(f) &&
        scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
      return scheme;
  return std::nullopt;
}

}  // namespace

StreamAddress read_stream_address(std::string_view url) {
  StreamAddress out;
  out.text = std::string(url);
  out.network_scheme = network_scheme(url);
  // False when no scheme was recognised.
  out.web = out.network_scheme && (*out.network_scheme == "http" || *out.network_scheme == "https");
  return out;
}

}  // namespace mpv
