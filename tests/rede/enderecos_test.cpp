// Every reader of an address's parts on the same odd addresses: no scheme, upper-case
// schemes, a second "://" in a path or query, bracketed IPv6 hosts, user information, bad
// ports. The screens, the history's keys and the disabled-servers list keep these answers;
// where a reading changed with the one reader of addresses, the row says why.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "catalogo/servidores_desativados.h"
#include "connect/historico.h"
#include "mpv/opcoes.h"
#include "nucleo/ajustes.h"
#include "nucleo/telemetria.h"
#include "rede/busca_guardada.h"
#include "rede/enderecos.h"
#include "rede/formas_entradas.h"
#include "rede/reescrita_listas.h"
#include "reproducao/resolvedor.h"
#include "tela/aovivo/modelo.h"

namespace {

std::string shown(const std::optional<std::string>& v) {
  return v ? *v : "-";
}

// Each reader's answer in the order of the columns below; "-" is none.
std::string readings(const std::string& a) {
  std::string out;
  bool first = true;
  auto add = [&](const std::string& value) {
    out += (first ? "" : " | ") + value;
    first = false;
  };
  add(shown(nucleo::telemetry_url_host(a)));
  add(nucleo::masked_m3u_address(a));
  add(mpv::is_network_stream_url(a) ? "yes" : "no");
  add(connect::playlist_key(a));
  add(reproducao::base_host(a));
  add(reproducao::is_outside_stream_address(a) ? "yes" : "no");
  add(tela::aovivo::build_stream_host_label(a));
  add(shown(catalogo::extract_url_host(a)));
  add(catalogo::extract_url_domain(a));
  add(shown(rede::url_host(a)));
  add(std::string(rede::address_scheme(a)));
  return out;
}

TEST(AddressReaders, OddAddresses) {
  // telemetry host | shown M3U address | network stream | history key | resolver base host |
  // outside stream | player label | disabled-server host | its domain | guard host | scheme
  const struct {
    std::string address, readings;
  } cases[] = {
      {"example.com/live.m3u8",
       "- | example.com/… | no | example.com/live.m3u8 | example.com | no | example.com | "
       "example.com | example.com | - | "},
      {"www.example.com:8080/x?k=1",
       "- | www.example.com:8080/… | no | www.example.com:8080/x?k=1 | www.example.com:8080 | no | "
       "example.com | www.example.com | example.com | - | www.example.com"},
      {"HTTP://WWW.Example.COM:8080/a/b.m3u8?x=1",
       "WWW.Example.COM | HTTP://WWW.Example.COM:8080/… | yes | http://WWW.Example.COM/a/b.m3u8 | "
       "WWW.Example.COM:8080 | yes | WWW.Example.COM | www.example.com | example.com | "
       "WWW.Example.COM | HTTP"},
      {"HtTpS://A.example",
       "A.example | HtTpS://A.example | yes | https://A.example | A.example | yes | A.example | "
       "a.example | a.example | A.example | HtTpS"},
      {"http://a.example/x?u=http://b.example/y",
       "a.example | http://a.example/… | yes | http://a.example/x | a.example | yes | a.example | "
       "a.example | a.example | a.example | http"},
      // The base host ends where the host does: a query is no part of it.
      {"http://a.example?u=http://b.example/y",
       "a.example | http://a.example/… | yes | http://a.example | a.example | yes | a.example | "
       "a.example | a.example | a.example | http"},
      {"http://a.example/http://b.example/x",
       "a.example | http://a.example/… | yes | http://a.example/http://b.example/x | a.example | "
       "yes | a.example | a.example | a.example | a.example | http"},
      {"http://[2001:DB8::1]:8080/p",
       "[2001 | http://[2001:DB8::1]:8080/… | yes | http://[2001:DB8::1]/p | [2001:DB8::1]:8080 | "
       "yes | [2001 | [2001 | [2001 | 2001:DB8::1 | http"},
      {"http://[::1]/live",
       "[ | http://[::1]/… | yes | http://[::1]/live | [::1] | yes | [ | [ | [ | ::1 | http"},
      // User information is no part of a host: the label and the base host showed it.
      {"http://user:p@ss@host.example/x",
       "host.example | http://•••@host.example/… | yes | http://host.example/x | host.example | "
       "yes | host.example | host.example | host.example | - | http"},
      {"http://user@Host.example:81/x#f",
       "Host.example | http://•••@Host.example:81/… | yes | http://Host.example/x | "
       "Host.example:81 | yes | Host.example | host.example | host.example | - | http"},
      {"https://www.example.com?key=abc",
       "example.com | https://www.example.com/… | yes | https://www.example.com | www.example.com "
       "| yes | example.com | www.example.com | example.com | www.example.com | https"},
      {"udp://@239.0.0.1:1234",
       "239.0.0.1 | udp://•••@239.0.0.1:1234 | yes | udp://239.0.0.1 | 239.0.0.1:1234 | no | "
       "239.0.0.1 | 239.0.0.1 | 239.0.0.1 | - | udp"},
      {"rtmp://live.example/app/stream",
       "live.example | rtmp://live.example/… | yes | rtmp://live.example/app/stream | live.example "
       "| no | live.example | live.example | live.example | - | rtmp"},
      {"rtmpe://live.example/app",
       "live.example | rtmpe://live.example/… | yes | rtmpe://live.example/app | live.example | no "
       "| live.example | live.example | live.example | - | rtmpe"},
      {"file:///home/a.ts", " | file:///… | no | file:///home/a.ts |  | no |  | - |  | - | file"},
      {"concat:http://h.example/x",
       "h.example | concat:http://h.example/… | no | concat:http://h.example/x | h.example | no | "
       "h.example | h.example | h.example | - | concat"},
      {"", "- |  | no |  |  | no |  | - |  | - | "},
      {"://host.example/x",
       "host.example | ://host.example/… | no | ://host.example/x | host.example | no | "
       "host.example | host.example | host.example | - | "},
      {"http://", " | http:// | yes | http:// |  | no |  | - |  | - | http"},
      // A host or a port libcurl refuses gives no parts: no stream the media library
      // could open, and nothing of it shown.
      {"http://exa mple.com/x",
       "- | ••• | no | http://exa mple.com/x |  | no |  | - |  | - | http"},
      {"http://a.example:99999/x",
       "- | ••• | no | http://a.example:99999/x |  | no |  | - |  | - | http"},
      {"http://h.example/a/../b",
       "h.example | http://h.example/… | yes | http://h.example/a/../b | h.example | yes | "
       "h.example | h.example | h.example | h.example | http"},
      {"http://a.example/",
       "a.example | http://a.example/… | yes | http://a.example/ | a.example | yes | a.example | "
       "a.example | a.example | a.example | http"},
      // Nor is a fragment, in the base host or the label.
      {"http://a.example#frag",
       "a.example | http://a.example/… | yes | http://a.example | a.example | yes | a.example | "
       "a.example | a.example | a.example | http"},
      {"http://u@h.example/x",
       "h.example | http://•••@h.example/… | yes | http://h.example/x | h.example | yes | "
       "h.example | h.example | h.example | - | http"},
  };
  for (const auto& c : cases) EXPECT_EQ(readings(c.address), c.readings) << c.address;
}

// The measure of a list bounds its forms by the list address's origin as written.
TEST(AddressReaders, OriginEndsWhereTheAuthorityDoes) {
  const struct {
    std::string_view address;
    std::optional<size_t> end;
  } cases[] = {
      {"http://h.example:8080/a/b?c", 21},   {"HTTP://u:p@h.example?x=http://o/", 20},
      {"https://h.example#f", 17},           {"http://h.example", 16},
      {"h.example/live.m3u8", std::nullopt}, {"://h/x", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(rede::origin_end(c.address), c.end) << c.address;
}

}  // namespace
