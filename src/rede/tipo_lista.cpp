#include "rede/tipo_lista.h"

#include <algorithm>
#include <string>

#include "base/servidor_local.h"
#include "base/texto.h"

namespace rede {

namespace {

// The media library's edit-decision list: it opens each part itself, unseen by any hook.
constexpr std::string_view kEdlHeader = "# mpv EDL";

}  // namespace

size_t list_lead(std::string_view head, size_t from) {
  // The media library skips any run of white space and byte-order marks, in any order.
  size_t lead = std::min(from, head.size());
  for (;;) {
    while (lead < head.size() && list_space(head[lead])) ++lead;
    if (!head.substr(lead).starts_with(kUtf8Bom)) return lead;
    lead += kUtf8Bom.size();
  }
}

ListKind sniff_list(std::string_view head) {
  const std::string_view text = head.substr(list_lead(head));
  if (text.starts_with("#EXTM3U")) return ListKind::Hls;
  // Told apart however it is spaced or cased: refusing one that the media library would not
  // read costs nothing, since no media opens with these words.
  if (text.size() >= kEdlHeader.size() &&
      base::ascii_iequals(text.substr(0, kEdlHeader.size()), kEdlHeader))
    return ListKind::Refused;
  if (text.starts_with('<')) return ListKind::Dash;
  // The media library looks for its root up to the first NUL, without regard to case.
  const std::string lower =
      base::ascii_lower(text.substr(0, std::min(text.find('\0'), size_t{4096})));
  return lower.find("<mpd") != std::string::npos ? ListKind::Dash : ListKind::None;
}

ListKind list_kind(std::string_view head, std::string_view content_type) {
  if (const ListKind kind = sniff_list(head); kind != ListKind::None) return kind;
  // A manifest in UTF-16 or UTF-32 is found by its type only; the rewriter then refuses it.
  const std::string type =
      base::ascii_lower(base::trim(content_type.substr(0, content_type.find(';'))));
  const bool xml = type == "application/dash+xml" || type == "text/xml" ||
                   type == "application/xml" || type.ends_with("+xml");
  return xml ? ListKind::Dash : ListKind::None;
}

}  // namespace rede
