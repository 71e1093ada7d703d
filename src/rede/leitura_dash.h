#pragma once
// The guard's reading of DASH manifests: the XML the media library's parser reads, taken
// without a parser of its own (element names without regard to case, attribute values and
// BaseURL text decoded), to find each address the media library would open. A manifest holding
// what this reading does not decode (a DTD, CDATA, markup inside a BaseURL, an encoding other
// than an ASCII-compatible one) is refused. For the rewriter and the measure; pure, any thread.
#include <string_view>

#include "rede/percurso_listas.h"

namespace rede {

// Every address of a manifest that leaves its base (a scheme, a leading slash or backslash;
// any top-level BaseURL but a blank one) to `out.escaped`, decoded; the rest to `out.text`
// as it is. False for a manifest this reading refuses, or when `out` stopped it.
bool walk_dash_manifest(std::string_view body, ListVisitor& out);

}  // namespace rede
