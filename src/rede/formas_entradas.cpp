#include "rede/formas_entradas.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/servidor_local.h"
#include "base/texto.h"
#include "rede/busca_guardada.h"
#include "rede/enderecos.h"
#include "rede/formas_guardadas.h"

namespace rede {

namespace {

// The guarded form through libcurl's URL parses: the list's address joined to the entry,
// then read again for the form's parts.
std::string parsed_form(std::string_view guard, const std::string& base, std::string_view uri,
                        bool media_only) {
  const auto resolved = resolve_list_entry(base, uri);
  return guarded_form(guard, resolved ? *resolved : std::string(), media_only);
}

// The probes that give an origin's form: the second one checks that the first's joined part
// is all the origin's form adds to (a path of two segments and a query).
constexpr std::string_view kProbe = "a";
constexpr std::string_view kSecondProbe = "b/c?d=e";

// What a path and a query may hold to be copied as they are: unreserved characters and
// sub-delimiters (and "@"); a query "/", "?" and ":" too. A table: every byte of a list's
// entries is looked up.
constexpr uint8_t kPath = 1;
constexpr uint8_t kQuery = 2;
constexpr auto kPlain = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kPath | kQuery;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kPath | kQuery;
  for (int c = '0'; c <= '9'; ++c) t[c] = kPath | kQuery;
  for (char c : std::string_view("-._~!$&'()*+,;=@")) t[static_cast<uint8_t>(c)] = kPath | kQuery;
  for (char c : std::string_view("/?:")) t[static_cast<uint8_t>(c)] = kQuery;
  return t;
}();

bool path_char(char c) {
  return kPlain[static_cast<uint8_t>(c)] & kPath;
}

bool query_char(char c) {
  return kPlain[static_cast<uint8_t>(c)] & kQuery;
}

// "." and ".." are removed by the URL standard; a segment of dots alone is left to it.
bool dots_alone(std::string_view segment) {
  return segment.find_first_not_of('.') == std::string_view::npos;
}

// Whether what follows an origin's lead is copied as it is by the URL parses: a path of
// plain segments, none empty but the last, none of dots alone, and perhaps a query.
bool joins_as_text(std::string_view rest) {
  if (rest.empty() || rest.size() > ListEntryForms::kLongestJoined) return false;
  const size_t n = rest.size();
  size_t i = 0;
  size_t segment = 0;
  for (; i < n && rest[i] != '?'; ++i) {
    if (rest[i] == '/') {
      if (dots_alone(rest.substr(segment, i - segment))) return false;  // empty too
      segment = i + 1;
    } else if (!path_char(rest[i])) {
      return false;
    }
  }
  if (i == 0) return false;
  const std::string_view last = rest.substr(segment, i - segment);
  if (!last.empty() && dots_alone(last)) return false;
  if (i == n) return true;
  if (i + 1 == n) return false;  // an empty query is dropped by the parses
  for (++i; i < n; ++i)
    if (!query_char(rest[i])) return false;
  return true;
}

// The length of an address's "http://" or "https://" (either case) with something after it.
std::optional<size_t> http_scheme_length(std::string_view uri) {
  if (uri.size() > 7 && base::ascii_iequals(uri.substr(0, 7), "http://")) return 7;
  if (uri.size() > 8 && base::ascii_iequals(uri.substr(0, 8), "https://")) return 8;
  return std::nullopt;
}

// An absolute address's text up to its path ("http://host:port/"), when its scheme is http(s)
// and its authority plain: a host name, an IPv4 or bracketed IPv6 address, a port.
std::optional<size_t> origin_lead(std::string_view uri) {
  const auto scheme = http_scheme_length(uri);
  if (!scheme) return std::nullopt;
  size_t at = *scheme;
  const size_t start = at;
  for (; at < uri.size() && uri[at] != '/'; ++at) {
    const char c = uri[at];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    if (!plain) return std::nullopt;
  }
  if (at == start || at == uri.size()) return std::nullopt;
  return at + 1;
}

// How wide one byte of an address may come out of the parses, then escaped, by
// `ListEntryForms::Escape`: joining percent-encodes a space and a byte outside printable
// ASCII (the others are refused); a quoted attribute escapes '"' and '\\', and XML writes
// '&', '<', '>', '"' and '\'' as references.
constexpr auto kWidths = [] {
  std::array<std::array<uint8_t, 256>, 3> t{};
  for (auto& widths : t)
    for (int c = 0; c < 256; ++c) widths[c] = c <= 0x20 || c >= 0x7F ? 3 : 1;
  t[1]['"'] = t[1]['\\'] = 2;
  t[2]['&'] = 5;
  t[2]['<'] = t[2]['>'] = 4;
  t[2]['"'] = t[2]['\''] = 6;
  return t;
}();

size_t widest(std::string_view s, ListEntryForms::Escape escape) {
  const auto& widths = kWidths[static_cast<size_t>(escape)];
  size_t n = 0;
  for (char c : s) n += widths[static_cast<uint8_t>(c)];
  return n;
}

// What a parsed form may hold beyond the address's own bytes: the scheme's "/" where the
// address has "://" (counted as the longest scheme), a port the address leaves to its
// scheme's default, a path's "/" where it has none, and a numeric host written out in full
// ("1" is "0.0.0.1", "[::a:a]" is "[::0.10.0.10]": six more at most, with a margin).
constexpr std::string_view kFormRoom = "/g/v/https/:65535/";
constexpr size_t kHostGrowth = 16;

// Bytes every parse takes as they are or percent-encodes (a space in a query becomes "+"):
// any but control bytes and the backslash, which the guarded form refuses.
bool parses_surely(std::string_view uri) {
  for (const char c : uri) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') return false;
  }
  return true;
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes a text keeps through the parses at least, escaped as `escape` says: an escape
// ("%41") counts one, since a parse may decode it; of what an escape writes longer only XML's
// "&amp;" counts, as no parse encodes "&".
size_t least_bytes(std::string_view s, ListEntryForms::Escape escape) {
  const size_t amp = escape == ListEntryForms::Escape::Xml ? 5 : 1;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) && hex_digit(s[i + 2])) i += 2;
    n += s[i] == '&' ? amp : 1;
  }
  return n;
}

// How many dots a segment of dots alone is ("%2e" counted as one, as the URL standard reads
// it); 0 for any other segment.
size_t dots_alone_count(std::string_view segment) {
  size_t dots = 0;
  for (size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++dots;
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      ++dots;
      i += 3;
    } else {
      return 0;
    }
  }
  return dots;
}

}  // namespace

std::string_view address_scheme(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > address.find_first_of("/?#"))
    return {};
  return address.substr(0, colon);
}

std::optional<std::string> resolve_list_entry(const std::string& base, std::string_view entry) {
  const std::string_view uri = base::trim(entry);
  // A scheme as the media library sees one decides before any joining: "concat:http://h/x"
  // is the concat protocol to the media library, never a path under the list.
  const std::string_view scheme = address_scheme(uri);
  if (!scheme.empty() && !base::ascii_iequals(scheme, "http") &&
      !base::ascii_iequals(scheme, "https"))
    return std::nullopt;
  auto joined = join_url(base, std::string(uri));
  if (!joined || !url_host(*joined)) return std::nullopt;
  return joined;
}

// Quoted as the media library unquotes: a backslash takes the next character as it is.
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

size_t quoted_size(std::string_view v) {
  return v.size() + std::count(v.begin(), v.end(), '"') + std::count(v.begin(), v.end(), '\\');
}

std::string xml_escape(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&apos;";
    else
      out += c;
  }
  return out;
}

ListEntryForms::ListEntryForms(std::string_view guard, std::string base)
    : guard_(guard),
      base_(std::move(base)),
      refusal_size_(guarded_form(guard, std::string()).size()),
      relative_(""),
      rooted_("/") {
  absolute_.reserve(kOrigins);
  // Where the list's address's origin and folder end, as a relative reference reads them: the
  // authority runs to the first "/", "?" or "#"; the folder to the last "/" before a query.
  // Without "://" the whole address counts, which bounds whatever the parses make of it.
  const std::string_view b = base_;
  const size_t origin = origin_end(b).value_or(b.size());
  const size_t query = std::min(b.find('?', origin), b.size());
  size_t folder = origin;
  if (const size_t slash = b.substr(0, query).rfind('/');
      slash != std::string_view::npos && slash >= origin)
    folder = slash + 1;
  for (const Escape e : {Escape::None, Escape::Quoted, Escape::Xml}) {
    Widest& w = widest_[static_cast<size_t>(e)];
    w.fixed = widest("http://", e) + widest(guard_, e) + widest(kFormRoom, e) + kHostGrowth;
    w.origin = widest(b.substr(0, origin), e);
    w.folder = widest(b.substr(0, folder), e);
    w.whole = widest(b, e);
  }
}

const std::string* ListEntryForms::prefix_of(Origin& origin, bool media_only) {
  const int m = media_only ? 1 : 0;
  if (!origin.probed[m]) {
    origin.probed[m] = true;
    std::string first = parsed_form(guard_, base_, origin.lead + std::string(kProbe), media_only);
    if (first.ends_with(kProbe)) {
      first.resize(first.size() - kProbe.size());
      const std::string second =
          parsed_form(guard_, base_, origin.lead + std::string(kSecondProbe), media_only);
      if (second == first + std::string(kSecondProbe)) origin.prefix[m] = std::move(first);
    }
  }
  return origin.prefix[m] ? &*origin.prefix[m] : nullptr;
}

std::optional<std::pair<std::string_view, std::string_view>> ListEntryForms::joined(
    std::string_view entry, bool media_only) {
  const std::string_view uri = base::trim(entry);
  Origin* origin = &relative_;
  std::string_view rest = uri;
  if (uri.starts_with('/')) {
    origin = &rooted_;
    rest.remove_prefix(1);
  } else if (const auto lead = origin_lead(uri)) {
    rest.remove_prefix(*lead);
    if (!joins_as_text(rest)) return std::nullopt;
    const std::string_view text = uri.substr(0, *lead);
    origin = nullptr;
    for (Origin& o : absolute_)
      if (o.lead == text) origin = &o;
    if (!origin) {
      // A list naming many origins takes the parses past the first few: a bounded search.
      if (absolute_.size() == kOrigins) return std::nullopt;
      origin = &absolute_.emplace_back(std::string(text));
    }
  } else if (!address_scheme(uri).empty()) {
    return std::nullopt;
  }
  if (!joins_as_text(rest)) return std::nullopt;
  const std::string* prefix = prefix_of(*origin, media_only);
  if (!prefix) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(*prefix, rest);
}

void ListEntryForms::append(std::string& out, std::string_view entry, bool media_only) {
  if (const auto j = joined(entry, media_only)) {
    out.append(j->first);
    out.append(j->second);
  } else {
    out += parsed_form(guard_, base_, entry, media_only);
  }
}

std::string ListEntryForms::form(std::string_view entry, bool media_only) {
  std::string out;
  append(out, entry, media_only);
  return out;
}

size_t ListEntryForms::longest_parsed_form(std::string_view entry, Escape escape) const {
  const std::string_view uri = base::trim(entry);
  const Widest& w = widest_[static_cast<size_t>(escape)];
  // What the entry keeps of the list's address: nothing when it names its own scheme (or is
  // refused for it) or host; the origin under a rooted path; all of it before a query or
  // fragment of its own; else the folder.
  size_t kept = w.folder;
  if (!address_scheme(uri).empty() || uri.starts_with("//"))
    kept = 0;
  else if (uri.starts_with('/'))
    kept = w.origin;
  else if (uri.empty() || uri.front() == '?' || uri.front() == '#')
    kept = w.whole;
  return w.fixed + kept + widest(uri, escape);
}

const ListEntryForms::OwnForm& ListEntryForms::own_form() {
  if (own_.probed) return own_;
  own_.probed = true;
  // Past this an entry joined to it could pass what libcurl reads.
  if (base_.size() > kLongestJoined) return own_;
  const std::string rooted = parsed_form(guard_, base_, "/a", false);
  const std::string relative = parsed_form(guard_, base_, "a", false);
  if (!rooted.ends_with("/a") || !relative.ends_with("a") ||
      !relative.starts_with(std::string_view(rooted).substr(0, rooted.size() - 1)))
    return own_;
  own_.known = true;
  own_.root = rooted.size() - 1;
  // A folder ends after a segment that is not empty: a ".." takes it off with the empty ones
  // after it, however a parse reads them.
  own_.folder_ends.push_back(own_.root);
  for (size_t i = own_.root; i + 1 < relative.size(); ++i)
    if (relative[i] == '/' && relative[i - 1] != '/') own_.folder_ends.push_back(i + 1);
  return own_;
}

size_t ListEntryForms::least_kept(std::string_view rest, size_t folders, Escape escape) {
  // Dot segments taken off as the parses may take them, never fewer: each ".." takes one
  // segment, the entry's own or else a folder's; an empty segment is counted as nothing, so
  // it is never the one taken.
  kept_segments_.clear();
  const size_t end = std::min(rest.find_first_of("?#"), rest.size());
  const std::string_view path = rest.substr(0, end);
  size_t last = 0;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const bool final = slash == std::string_view::npos;
    const std::string_view segment =
        path.substr(start, final ? path.size() - start : slash - start);
    const size_t dots = dots_alone_count(segment);
    if (dots >= 2) {
      if (!kept_segments_.empty())
        kept_segments_.pop_back();
      else if (folders > 0)
        --folders;
    } else if (dots == 0 && !segment.empty()) {
      if (final)
        last = least_bytes(segment, escape);
      else
        kept_segments_.push_back(least_bytes(segment, escape) + 1);
    }
    if (final) break;
    start = slash + 1;
  }
  size_t n = last;
  for (const size_t k : kept_segments_) n += k;
  const bool query = end < rest.size() && rest[end] == '?';
  if (query) {
    // An empty query is dropped, its "?" too.
    const size_t hash = std::min(rest.find('#', end), rest.size());
    if (const size_t bytes = least_bytes(rest.substr(end + 1, hash - end - 1), escape); bytes > 0)
      n += 1 + bytes;
  }
  if (folders == 0) return n;
  size_t folder = own_.folder_ends[folders] - own_.root;
  // Nothing kept of the entry's path but a query: libcurl joins "./" and "../" steps to the
  // folder without its closing "/" ("../?q" from "/a/b/x" is "/a?q").
  if (query && last == 0 && kept_segments_.empty()) --folder;
  return n + folder;
}

size_t ListEntryForms::shortest_parsed_form(std::string_view entry, Escape escape) {
  const std::string_view uri = base::trim(entry);
  if (uri.size() > kLongestJoined || !parses_surely(uri)) return refusal_size_;
  if (address_scheme(uri).empty() && !uri.starts_with("//")) {
    // Under the list's own origin: rooted, or under the folders the ".." segments leave.
    const OwnForm& own = own_form();
    if (!own.known) return refusal_size_;
    if (uri.starts_with('/')) return own.root + least_kept(uri.substr(1), 0, escape);
    return own.root + least_kept(uri, own.folder_ends.size() - 1, escape);
  }
  const auto scheme = http_scheme_length(uri);
  if (!scheme) return refusal_size_;
  const size_t at = *scheme;
  const size_t authority_end = std::min(uri.find_first_of("/?#", at), uri.size());
  if (authority_end == at) return refusal_size_;
  std::string_view rest = uri.substr(authority_end);
  // An absolute address is refused, not encoded, for a space or a byte past ASCII.
  for (const char c : rest)
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return refusal_size_;
  const std::string_view origin = uri.substr(0, authority_end);
  size_t root;
  if (const auto it = origin_roots_.find(origin); it != origin_roots_.end()) {
    root = it->second;
  } else {
    if (origin_roots_.size() == kOriginsMeasured) return refusal_size_;
    const std::string probe = parsed_form(guard_, base_, std::string(origin) + "/a", false);
    root = probe.ends_with("/a") ? probe.size() - 1 : 0;
    origin_roots_.emplace(std::string(origin), root);
  }
  if (root == 0) return refusal_size_;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  return root + least_kept(rest, 0, escape);
}

}  // namespace rede
