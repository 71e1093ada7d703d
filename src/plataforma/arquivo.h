#pragma once
// Whole-file reads and writes. `write_file_atomic` writes a unique temporary file in the
// same folder, flushes it and renames it over the target, so readers see the old or the
// new content, never half of it. Files we create are private (0600). Thread-safe.
// A run killed between the write and the rename leaves the temporary behind:
// `remove_stale_temporaries` clears them at start-up, while no writer runs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

std::optional<std::string> read_file(const std::filesystem::path& path);
// Create or truncate, written in place. Returns false on any error.
bool write_file_in_place(const std::filesystem::path& path, std::string_view bytes);
// Temporary file + fsync + rename. Returns false on any error (the old file stays).
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The temporary of `write_file_atomic` is "<target><kTempMark><6 random characters>".
inline constexpr std::string_view kTempMark = ".quorvex-temp-";
// True for a name of that form; also for "<target>.<6 characters>" when <target> is one
// of `legacy_targets` (the form earlier versions wrote, kept to the program's own names).
bool is_own_temporary_name(std::string_view name,
                           const std::vector<std::string_view>& legacy_targets);
// Removes, in `folder` only (not below it), the regular files of this user whose names are
// temporaries of ours. Only safe while no other writer uses the folder (the data-folder
// lock is held and no thread has started). Returns how many went.
size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                const std::vector<std::string_view>& legacy_targets);

}  // namespace plataforma
