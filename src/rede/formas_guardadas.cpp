#include "rede/formas_guardadas.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "rede/busca_guardada.h"
#include "rede/partes_url.h"
#include "rede/particoes_cookies.h"

namespace rede {

namespace {

std::string refusal_form(std::string_view guard) {
  return "http://" + std::string(guard) + std::string(kGuardedPathPrefix) + "-";
}

}  // namespace

std::string guarded_form(std::string_view guard, const std::string& url, bool media_only) {
  if (!url_host(url)) return refusal_form(guard);
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return refusal_form(guard);
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = url_part(u.get(), CURLUPART_PATH);
  const auto query = url_part(u.get(), CURLUPART_QUERY);
  if (!scheme || !host || !port || !path) return refusal_form(guard);
  std::string out = "http://" + std::string(guard) + std::string(kGuardedPathPrefix) +
                    (media_only ? std::string(kMediaOnlyMark) : std::string()) + *scheme + "/" +
                    *host + ":" + *port + *path;
  if (query) out += "?" + *query;
  return out;
}

std::string users_guard(std::string_view guard, std::string_view key, std::string_view partition) {
  std::string out = std::string(guard) + std::string(kUsersPathPrefix) + std::string(key);
  if (!partition.empty()) out += std::string(kPartitionMark) + std::string(partition);
  return out;
}

std::optional<UsersPath> users_path(std::string_view path, std::string_view key) {
  if (key.empty() || !path.starts_with(kUsersPathPrefix)) return std::nullopt;
  path.remove_prefix(kUsersPathPrefix.size());
  if (path.size() <= key.size()) return std::nullopt;
  // Compared in full whatever the first difference: the time taken says nothing of the key.
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(path[i] ^ key[i]);
  if (diff != 0 || path[key.size()] != '/') return std::nullopt;
  path.remove_prefix(key.size());
  UsersPath out;
  if (path.starts_with(kPartitionMark)) {
    path.remove_prefix(kPartitionMark.size());
    out.partition = path.substr(0, path.find('/'));
    if (!is_cookie_partition(out.partition)) return std::nullopt;
    path.remove_prefix(out.partition.size());
  }
  if (!path.starts_with(kGuardedPathPrefix)) return std::nullopt;
  out.inner = path;
  return out;
}

std::optional<std::string_view> users_inner_path(std::string_view path, std::string_view key) {
  const auto users = users_path(path, key);
  if (!users) return std::nullopt;
  return users->inner;
}

std::optional<std::string> address_of_guarded_path(std::string_view path) {
  if (!path.starts_with(kGuardedPathPrefix)) return std::nullopt;
  path.remove_prefix(kGuardedPathPrefix.size());
  if (path.starts_with(kMediaOnlyMark)) path.remove_prefix(kMediaOnlyMark.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = path.substr(0, slash);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  path.remove_prefix(slash + 1);
  const size_t authority_end = std::min(path.find_first_of("/?#"), path.size());
  if (authority_end == 0) return std::nullopt;
  std::string rest(path.substr(authority_end));
  if (rest.find('#') != std::string::npos) return std::nullopt;
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  std::string url = std::string(scheme) + "://" + std::string(path.substr(0, authority_end)) + rest;
  if (!url_host(url)) return std::nullopt;
  return url;
}

bool is_media_only_path(std::string_view path) {
  return path.starts_with(kGuardedPathPrefix) &&
         path.substr(kGuardedPathPrefix.size()).starts_with(kMediaOnlyMark);
}

}  // namespace rede
