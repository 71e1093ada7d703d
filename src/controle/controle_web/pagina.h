#pragma once
// The web remote's page: one self-contained HTML document (style and script inline) whose
// buttons POST one action word each to "/cmd". A constant; any thread.
#include <string_view>

namespace controle {

std::string_view web_remote_page();

}  // namespace controle
