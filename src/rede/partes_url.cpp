/*
 * Copies the text libcurl allocates into a string, then releases it with `curl_free`.
 */
#include "rede/partes_url.h"

namespace rede {

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace rede
