#pragma once
// What a walk over a list (`leitura_hls.h`, `leitura_dash.h`) hands on, in order: the text it
// keeps as it is and each address the media library would open from it, by where it stands.
// The rewriter builds the list from it and the measure counts it; no one else implements it.
#include <string_view>

namespace rede {

class ListVisitor {
 public:
  virtual ~ListVisitor() = default;
  // Text kept as it is.
  virtual void text(std::string_view s) = 0;
  // An HLS entry line, leading white space and all; `media_only` for a master's variant.
  virtual void entry(std::string_view uri, bool media_only) = 0;
  // An HLS tag's URI attribute, unquoted; it is written back quoted.
  virtual void quoted(std::string_view uri, bool media_only) = 0;
  // A DASH address that leaves its base, decoded; it is written back as XML.
  virtual void escaped(std::string_view value) = 0;
  // Whether the walk ends here: it then gives false.
  virtual bool stop() const = 0;
};

}  // namespace rede
