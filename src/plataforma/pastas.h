#pragma once
// Where the program keeps and finds its files. `data_folder` is looked up anew on every
// call and created (mode 0700) when missing; failures to create it are ignored.
// Thread-safe.
#include <filesystem>
#include <optional>
#include <string>

namespace plataforma {

// APPDATA when set and non-empty (tests use it, taken as the folder itself); otherwise
// $XDG_DATA_HOME/Quorvex or ~/.local/share/Quorvex; without a home folder a private
// per-user folder under the temporary folder.
std::filesystem::path data_folder();

// The folder holding the running executable; empty when it can't be found.
std::filesystem::path exe_directory();

// The system's temporary folder ($TMPDIR or /tmp).
std::filesystem::path temp_folder();

// Our private scratch folder: $XDG_RUNTIME_DIR/quorvex, else quorvex-<uid> under the
// temporary folder; made 0700 when missing. Nothing when what is there is not a folder of
// ours with mode 0700 (a link, another user's, or open to others): the temporary folder is
// shared and the name predictable.
std::optional<std::filesystem::path> private_temp_folder();

// mkdir -p where every folder it makes is 0700 whatever the umask; folders that exist
// are left as they are. False when `folder` is not a folder afterwards.
bool make_private_folder(const std::filesystem::path& folder);

// Per-user configuration folder: $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path config_home();

}  // namespace plataforma
