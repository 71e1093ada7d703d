/*
 * Parses the address once into a libcurl handle, reads every part from that handle, and judges the
 * raw text apart from the parse.
 */
#include "rede/endereco_web.h"

#include <curl/curl.h>

#include <memory>

#include "rede/partes_url.h"

namespace rede {

bool has_bad_byte(std::string_view s) {
  // Unsigned, or a UTF-8 byte such as 0xC3 could come out negative and pass for a control byte.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::optional<WebAddress> read_web_address(std::string_view address) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  // With no flags libcurl guesses no scheme, so "host/path" is refused.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  WebAddress out;
  out.scheme = url_part(u.get(), CURLUPART_SCHEME);
  out.host = url_part(u.get(), CURLUPART_HOST);
  out.port = url_part(u.get(), CURLUPART_PORT);
  out.port_written = out.port.has_value();
  if (!out.port_written) out.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.path = url_part(u.get(), CURLUPART_PATH);
  out.query = url_part(u.get(), CURLUPART_QUERY);
  char* user = nullptr;
  out.names_user = curl_url_get(u.get(), CURLUPART_USER, &user, 0) != CURLUE_NO_USER;
  curl_free(user);
  char* password = nullptr;
  out.names_password = curl_url_get(u.get(), CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
  curl_free(password);
  out.clean_text = !has_bad_byte(address) && address.find('\\') == std::string_view::npos;
  return out;
}

}  // namespace rede
