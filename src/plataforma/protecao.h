#pragma once
// Per-user data protection: seals a byte block so that only this user on this machine
// can open it (libsodium secretbox with a random key kept in a private per-user file,
// created once on first use). A blob sealed under another key fails cleanly.
// Thread-safe.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace plataforma {

// unprotect=false seals, unprotect=true opens. Errors are short Portuguese texts.
tl::expected<std::string, std::string> protect_bytes(std::string_view data, bool unprotect);

// Where the key lives: config_home()/quorvex/chave-protecao.bin. Overridable in tests
// through XDG_CONFIG_HOME.
std::string protection_key_path();

}  // namespace plataforma
