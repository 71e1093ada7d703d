#pragma once
// Where the program keeps and finds its files. `data_folder` is looked up anew on every
// call and created (mode 0700) when missing; failures to create it are ignored.
// Thread-safe.
#include <filesystem>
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

// Per-user configuration folder: $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path config_home();

}  // namespace plataforma
