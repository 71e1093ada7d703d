#pragma once
// Internet radio records and the radio list: its "name|address|picture" line format,
// the start-up read of the plain copy "radios.txt", the download worker and the genre
// groups of the radios page. Parsing is pure and runs on any thread.
#include <optional>
#include <string>
#include <vector>

namespace catalogo {

// One radio station. `name` is never empty and is the station's identity (recent radios,
// de-duplication); `url` and `logo` begin with "http".
struct RadioEntry {
  std::string name;
  std::string url;
  std::optional<std::string> logo;

  bool operator==(const RadioEntry&) const = default;
};

}  // namespace catalogo
