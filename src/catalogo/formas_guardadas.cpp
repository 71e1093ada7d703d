/*
 * Maps http(s) addresses to paths on a guard and back, and rewrites HLS and DASH text so that the
 * addresses in it lead through the guard as well. Both rewriters resolve an entry against the
 * list's own address and pass the result to guarded_form, which falls back to a refusal path when
 * it can't take the address apart. On the way in, users_inner_path strips the prefix and key that
 * users_guard added, and address_of_guarded_path rebuilds the address from what is left. The
 * functions share no state.
 */
#include "catalogo/formas_guardadas.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/texto.h"
#include "catalogo/busca_guardada.h"

namespace catalogo {

namespace {

// The "-" stands where the scheme would be and no slash follows it, so address_of_guarded_path
// finds no scheme and returns nothing.
std::string refusal_form(std::string_view guard) {
  return "http://" + std::string(guard) + std::string(kGuardedPathPrefix) + "-";
}

// libcurl allocates the text, so it is copied and freed here. A part the address lacks comes back
// as nullopt, which lets guarded_form treat a missing query as normal.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "https:" passes at its colon; "seg-1.m4s" runs out without one, and "a/b:c" stops at the slash,
// so both count as relative.
bool has_scheme(std::string_view v) {
  if (v.empty() || !is_letter(v.front())) return false;
  for (char c : v) {
    if (c == ':') return true;
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// An entry that can't be joined becomes the refusal form instead of being left as it was, so the
// player still asks the guard for it.
std::string guarded_entry(std::string_view guard, const std::string& base, const std::string& uri) {
  auto joined = join_url(base, uri);
  return joined ? guarded_form(guard, *joined) : refusal_form(guard);
}

// Both quote characters are escaped because the result may land in an attribute delimited by
// either one.
std::string xml_escape(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&apos;";
    else
      out += c;
  }
  return out;
}

// A DASH address: a relative one is left to resolve against the guarded form itself.
std::string dash_value(std::string_view value, const std::string& base, std::string_view guard) {
  // Unescaped first, so that "&amp;" in a query is joined as a plain "&"; the result is escaped
  // again on the way out.
  const std::string raw = base::xml_unescape(base::trim(value));
  // A value starting with "/" can't stay as it is: it would resolve against the guard's root and
  // lose the scheme and host held in the path.
  if (!has_scheme(raw) && !raw.starts_with("/")) return std::string(value);
  return xml_escape(guarded_entry(guard, base, raw));
}

}  // namespace

// Scheme https, host h, path /v and query t=1 become the path /g/https/h:443/v?t=1. A fragment is
// not carried over.
std::string guarded_form(std::string_view guard, const std::string& url) {
  if (!url_host(url)) return refusal_form(guard);
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return refusal_form(guard);
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  const auto host = url_part(u.get(), CURLUPART_HOST);
  // The flag makes libcurl supply the scheme's default port when the address names none, so the
  // form has a port in every case.
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = url_part(u.get(), CURLUPART_PATH);
  const auto query = url_part(u.get(), CURLUPART_QUERY);
  if (!scheme || !host || !port || !path) return refusal_form(guard);
  std::string out = "http://" + std::string(guard) + std::string(kGuardedPathPrefix) + *scheme +
                    "/" + *host + ":" + *port + *path;
  if (query) out += "?" + *query;
  return out;
}

// The result is meant to be passed as `guard`. It has no trailing slash because the guarded prefix
// brings its own.
std::string users_guard(std::string_view guard, std::string_view key) {
  return std::string(guard) + std::string(kUsersPathPrefix) + std::string(key);
}

std::optional<std::string_view> users_inner_path(std::string_view path, std::string_view key) {
  // An empty key is refused, since the comparison below would then match without checking
  // anything.
  if (key.empty() || !path.starts_with(kUsersPathPrefix)) return std::nullopt;
  path.remove_prefix(kUsersPathPrefix.size());
  // The path must be longer than the key, which keeps both the loop and the read of the byte after
  // the key in range.
  if (path.size() <= key.size()) return std::nullopt;
  // Compared in full whatever the first difference: the time taken says nothing of the key.
  unsigned char diff = 0;
  for (size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(path[i] ^ key[i]);
  if (diff != 0 || path[key.size()] != '/') return std::nullopt;
  path.remove_prefix(key.size());
  if (!path.starts_with(kGuardedPathPrefix)) return std::nullopt;
  // The view still points into the caller's text and starts at the guarded prefix, as
  // address_of_guarded_path expects.
  return path;
}

std::optional<std::string> address_of_guarded_path(std::string_view path) {
  if (!path.starts_with(kGuardedPathPrefix)) return std::nullopt;
  path.remove_prefix(kGuardedPathPrefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = path.substr(0, slash);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  path.remove_prefix(slash + 1);
  // With no delimiter the authority runs to the end of the path.
  const size_t authority_end = std::min(path.find_first_of("/?#"), path.size());
  if (authority_end == 0) return std::nullopt;
  std::string rest(path.substr(authority_end));
  if (rest.find('#') != std::string::npos) return std::nullopt;
  // "h:443?t=1" has no path, so its rest becomes "/?t=1".
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  std::string url = std::string(scheme) + "://" + std::string(path.substr(0, authority_end)) + rest;
  if (!url_host(url)) return std::nullopt;
  return url;
}

ListKind sniff_list(std::string_view head) {
  // The byte order mark goes before the trim, or "#EXTM3U" would not be at the start.
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::string_view text = base::trim(head);
  if (text.starts_with("#EXTM3U")) return ListKind::Hls;
  // An XML declaration or comments may come before the root element, so it is searched for and not
  // expected first.
  if (text.substr(0, 4096).find("<MPD") != std::string_view::npos) return ListKind::Dash;
  return ListKind::None;
}

ListKind list_kind(std::string_view head, std::string_view content_type) {
  // The content decides before the header does; the header alone can only yield Dash.
  if (const ListKind kind = sniff_list(head); kind != ListKind::None) return kind;
  const std::string type =
      base::ascii_lower(base::trim(content_type.substr(0, content_type.find(';'))));
  return type == "application/dash+xml" ? ListKind::Dash : ListKind::None;
}

std::string rewrite_hls_playlist(std::string_view body, const std::string& base,
                                 std::string_view guard) {
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  while (!body.empty()) {
    const size_t eol = body.find('\n');
    std::string_view line = body.substr(0, eol);
    const std::string_view ending = eol == std::string_view::npos ? "" : "\n";
    // A last line without a newline gets an empty ending, so none is added to the output.
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    const bool cr = line.ends_with('\r');
    // The carriage return is set aside to keep it out of the address, and put back after the line.
    if (cr) line.remove_suffix(1);
    const std::string_view trimmed = base::trim(line);
    if (trimmed.empty()) {
      out.append(line);
    } else if (trimmed.front() != '#') {
      out += guarded_entry(guard, base, std::string(trimmed));
    } else {
      // Tags: each URI="..." attribute (keys, maps, renditions, i-frame variants).
      std::string_view rest = line;
      for (size_t at; (at = rest.find("URI=\"")) != std::string_view::npos;) {
        const size_t start = at + 5;
        const size_t close = rest.find('"', start);
        if (close == std::string_view::npos) break;
        out.append(rest.substr(0, start));
        out += guarded_entry(guard, base, std::string(rest.substr(start, close - start)));
        // The closing quote stays in `rest`, so the next append writes it.
        rest.remove_prefix(close);
      }
      out.append(rest);
    }
    if (cr) out += '\r';
    out.append(ending);
  }
  return out;
}

std::string rewrite_dash_manifest(std::string_view body, const std::string& base,
                                  std::string_view guard) {
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  size_t i = 0;
  while (i < body.size()) {
    const size_t lt = body.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    out.append(body.substr(i, lt - i));
    const size_t gt = body.find('>', lt);
    if (gt == std::string_view::npos) {
      out.append(body.substr(lt));
      break;
    }
    std::string_view tag = body.substr(lt, gt - lt + 1);
    // Address attributes: media, initialization, index, sourceURL, href (any prefix).
    std::string rewritten;
    // XML allows white space on either side of an attribute's "=".
    for (size_t k = 0; k < tag.size();) {
      const size_t eq = tag.find('=', k);
      if (eq == std::string_view::npos) {
        rewritten.append(tag.substr(k));
        break;
      }
      size_t quote = eq + 1;
      while (quote < tag.size() && is_space(tag[quote])) ++quote;
      // An "=" with no quoted value after it is copied through, and the search goes on behind it.
      if (quote >= tag.size() || (tag[quote] != '"' && tag[quote] != '\'')) {
        rewritten.append(tag.substr(k, eq + 1 - k));
        k = eq + 1;
        continue;
      }
      const size_t close = tag.find(tag[quote], quote + 1);
      if (close == std::string_view::npos) {
        rewritten.append(tag.substr(k));
        break;
      }
      // The name is read backwards from the "=", never past `k`, so a value already handled can't
      // be taken for a name.
      size_t name_end = eq;
      while (name_end > k && is_space(tag[name_end - 1])) --name_end;
      size_t name_start = name_end;
      while (name_start > k && !is_space(tag[name_start - 1])) --name_start;
      std::string_view name = tag.substr(name_start, name_end - name_start);
      if (const size_t colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
      rewritten.append(tag.substr(k, quote + 1 - k));
      const std::string_view value = tag.substr(quote + 1, close - quote - 1);
      if (name == "media" || name == "initialization" || name == "index" || name == "sourceURL" ||
          name == "href")
        rewritten += dash_value(value, base, guard);
      else
        rewritten.append(value);
      k = close;
    }
    out += rewritten;
    i = gt + 1;
    // BaseURL's text.
    std::string_view name = tag.substr(1, std::min(tag.find_first_of(" \t\r\n/>"), tag.size()) - 1);
    if (const size_t colon = name.rfind(':'); colon != std::string_view::npos)
      name.remove_prefix(colon + 1);
    if (name == "BaseURL" && !tag.ends_with("/>")) {
      const size_t end = body.find('<', i);
      // No further tag follows; the main loop copies the remaining text unchanged.
      if (end == std::string_view::npos) continue;
      out += dash_value(body.substr(i, end - i), base, guard);
      i = end;
    }
  }
  return out;
}

}  // namespace catalogo
