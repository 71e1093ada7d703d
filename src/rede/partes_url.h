#pragma once
// One part of an address parsed by libcurl's URL API, as a string. Kept apart from
// `busca_guardada.h`: libcurl's header brings the socket names every includer would see.
// Any thread.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace rede {

// Nothing when the part is absent or libcurl can't give it.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0);

}  // namespace rede
