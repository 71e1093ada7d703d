#pragma once
// The headers that belong to one hop of a request, which the guard's proxy never passes on
// to the other side, on either of its roads. Pure; any thread.
#include <string_view>

namespace rede {

// Headers of one hop only (RFC 9110 7.6.1 and the proxy's own): never sent on either way.
bool is_hop_header(std::string_view name);

}  // namespace rede
