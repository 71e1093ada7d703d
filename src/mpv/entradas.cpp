#include "mpv/entradas.h"

#include "base/texto.h"
#include "mpv/opcoes.h"
#include "rede/formas_entradas.h"
#include "rede/formas_guardadas.h"

namespace mpv {

namespace {

// The scheme as the media library reads it, whether "//" follows or not.
std::string scheme_of(std::string_view url) {
  return base::ascii_lower(rede::address_scheme(url));
}

bool list_holds(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<EntryPlan> plan_entry(const LoadRoad& road, std::string_view filename) {
  // The load itself comes here too, and so does an entry that names its own list: each
  // gets the load's limits again, since libmpv opens a list's entries without them.
  if (road.trusted) return std::nullopt;
  EntryPlan plan;
  plan.protocols = road.protocols.empty() ? std::string("http,tcp") : road.protocols;
  // The load itself was read on its way here: a network stream's scheme is the one the media
  // library reads.
  const bool own_load = road.loaded_scheme && filename == road.loaded;
  const std::string scheme = own_load ? *road.loaded_scheme : scheme_of(filename);
  const bool web = scheme == "http" || scheme == "https";
  if (road.guard) {
    plan.http_proxy = "http://" + *road.guard;
    const std::string own = "http://" + *road.guard + "/";
    if (web && filename.starts_with(own))
      plan.open_as = std::string(filename);
    else
      // `guarded_form` gives the refusal form for anything but an http(s) address.
      plan.open_as =
          rede::guarded_form(road.guard_form, web ? std::string(filename) : std::string());
    return plan;
  }
  const bool allowed =
      (own_load || is_network_stream_url(filename)) && list_holds(plan.protocols, scheme);
  plan.open_as = allowed ? std::string(filename) : std::string(kRefusedEntry);
  return plan;
}

}  // namespace mpv
