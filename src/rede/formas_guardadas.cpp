/*
 * Converts web addresses to the guard's path form and back by plain string concatenation and
 * prefix stripping. The guard string passed to the builders may itself come from `users_guard`, so
 * the key and partition end up ahead of the guarded prefix. On the way in, `users_path` peels
 * those off and its inner path is what `address_of_guarded_path` and `is_media_only_path` expect.
 * No state is kept between calls.
 */
#include "rede/formas_guardadas.h"

#include <algorithm>

#include "rede/busca_guardada.h"
#include "rede/particoes_cookies.h"

namespace rede {

namespace {

// A host as `url_host` names one: without the brackets of an IPv6 literal nor its zone.
bool names_host(std::string_view host) {
  // "[::1]" is judged as "::1", while "[]" and "[%eth0]" come out empty and name no host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !host.substr(0, host.find('%')).empty();
}

}  // namespace

std::string guarded_refusal_form(std::string_view guard) {
  // With no "/" after the dash, `address_of_guarded_path` finds no scheme in "/g/-" and yields
  // nothing.
  return "http://" + std::string(guard) + std::string(kGuardedPathPrefix) + "-";
}

std::optional<std::string> guarded_form(std::string_view guard, const WebAddress& address,
                                        bool media_only) {
  const WebAddress& a = address;
  // What `url_host` admits: an http(s) address without user information, naming a host.
  if (!a.clean_text || a.names_user || !a.scheme || (*a.scheme != "http" && *a.scheme != "https") ||
      !a.host || !names_host(*a.host) || !a.port || !a.path)
    return std::nullopt;
  std::string out = "http://" + std::string(guard) + std::string(kGuardedPathPrefix) +
                    (media_only ? std::string(kMediaOnlyMark) : std::string()) + *a.scheme + "/" +
                    *a.host + ":" + *a.port + *a.path;
  if (a.query) out += "?" + *a.query;
  return out;
}

std::string guarded_form(std::string_view guard, const std::string& url, bool media_only) {
  const auto address = read_web_address(url);
  auto form = address ? guarded_form(guard, *address, media_only) : std::nullopt;
  // An unreadable address and one that can't be guarded both end here, so the caller always gets a
  // usable string.
  return form ? std::move(*form) : guarded_refusal_form(guard);
}

std::string users_guard(std::string_view guard, std::string_view key, std::string_view partition) {
  std::string out = std::string(guard) + std::string(kUsersPathPrefix) + std::string(key);
  if (!partition.empty()) out += std::string(kPartitionMark) + std::string(partition);
  return out;
}

std::optional<UsersPath> users_path(std::string_view path, std::string_view key) {
  if (key.empty() || !path.starts_with(kUsersPathPrefix)) return std::nullopt;
  path.remove_prefix(kUsersPathPrefix.size());
  // Strictly longer than the key, so that reading `path[key.size()]` below stays in range.
  if (path.size() <= key.size()) return std::nullopt;
  // Compared in full whatever the first difference: the time taken says nothing of the key.
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(path[i] ^ key[i]);
  if (diff != 0 || path[key.size()] != '/') return std::nullopt;
  // The slash after the key stays, since both marks tested next begin with one. With key "K",
  // "/u/K/p/ab/g/http/h:80/x" gives partition "ab" and inner "/g/http/h:80/x".
  path.remove_prefix(key.size());
  UsersPath out;
  if (path.starts_with(kPartitionMark)) {
    path.remove_prefix(kPartitionMark.size());
    out.partition = path.substr(0, path.find('/'));
    if (!is_cookie_partition(out.partition)) return std::nullopt;
    path.remove_prefix(out.partition.size());
  }
  if (!path.starts_with(kGuardedPathPrefix)) return std::nullopt;
  // Both fields are views into the caller's `path`, which must outlive them.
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
  // Without a delimiter the search gives npos, which `min` turns into the whole length.
  const size_t authority_end = std::min(path.find_first_of("/?#"), path.size());
  if (authority_end == 0) return std::nullopt;
  std::string rest(path.substr(authority_end));
  if (rest.find('#') != std::string::npos) return std::nullopt;
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  std::string url = std::string(scheme) + "://" + std::string(path.substr(0, authority_end)) + rest;
  // The rebuilt address must still name a host by `url_host`, since the path may not have come
  // from `guarded_form`.
  if (!url_host(url)) return std::nullopt;
  return url;
}

bool is_media_only_path(std::string_view path) {
  return path.starts_with(kGuardedPathPrefix) &&
         path.substr(kGuardedPathPrefix.size()).starts_with(kMediaOnlyMark);
}

}  // namespace rede
