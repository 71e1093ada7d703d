#pragma once
// Whole-file reads and writes. `write_file_atomic` writes a unique temporary file in the
// same folder, flushes it and renames it over the target, so readers see the old or the
// new content, never half of it. Files we create are private (0600). Thread-safe.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plataforma {

std::optional<std::string> read_file(const std::filesystem::path& path);
// Create or truncate, written in place. Returns false on any error.
bool write_file_in_place(const std::filesystem::path& path, std::string_view bytes);
// Temporary file + fsync + rename. Returns false on any error (the old file stays).
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace plataforma
