#pragma once
// The channel-number type-ahead: digits typed on live TV (or sent by the phone and the web
// remote) collect in the App's buffer; 1.2 s after the last one the buffer opens that
// channel, or, for the hidden code, shows or hides the restricted channel list.
// GUI thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace nucleo {
struct App;
}

namespace controle {

// An optional "+", then one or more digits and nothing else, within 64 bits.
std::optional<uint64_t> parse_channel_number(std::string_view text);
// Appends one character; a buffer idle for more than 1.5 s starts over.
void typeahead_push_char(nucleo::App& app, char32_t ch);
// Once per frame: acts on a buffer whose last character is more than 1.2 s old.
void commit_typeahead(nucleo::App& app);

}  // namespace controle
