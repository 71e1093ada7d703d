#pragma once
// Locale-independent Unicode lower case (no accent removal), with an ASCII fast path.
// For comparisons that must keep accents; `base::fold_text` is the one that drops them.
// Pure, any thread.
#include <string>
#include <string_view>

namespace base {

// Every character in its Unicode lower-case form; invalid UTF-8 bytes are kept as they are.
std::string lower_text(std::string_view s);

}  // namespace base
