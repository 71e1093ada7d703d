#include "rede/enderecos.h"

#include <algorithm>
#include <memory>

#include "rede/endereco_web.h"

namespace rede {

std::string_view AddressParts::path() const {
  return std::string_view(rest).substr(0, rest.find_first_of("?#"));
}

namespace {

// Where the scheme's "://" stands, if the address has one.
size_t scheme_mark(std::string_view address) {
  return address.find("://");
}

// The end of the authority that starts at `from`.
size_t authority_end(std::string_view address, size_t from) {
  return std::min(address.find_first_of("/?#", from), address.size());
}

}  // namespace

std::optional<size_t> origin_end(std::string_view address) {
  const size_t mark = scheme_mark(address);
  if (mark == std::string_view::npos) return std::nullopt;
  return authority_end(address, mark + 3);
}

std::optional<AddressParts> read_address(std::string_view address) {
  AddressParts parts;
  std::string_view rest = address;
  if (const size_t mark = scheme_mark(address); mark != std::string_view::npos) {
    parts.scheme = std::string(address.substr(0, mark));
    rest.remove_prefix(mark + 3);
  }
  const size_t end = authority_end(rest, 0);
  std::string_view authority = rest.substr(0, end);
  parts.rest = rest.substr(end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return parts;
  // The authority alone under a scheme libcurl knows: the address's own may be one it
  // reads by other rules ("file").
  const auto read = read_web_address("http://" + std::string(authority) + "/");
  if (!read) return std::nullopt;
  parts.host = read->host.value_or("");
  parts.port = read->port_written ? *read->port : "";
  return parts;
}

}  // namespace rede
