#pragma once
// The small persisted files in the data folder: one-value settings and line lists.
// Readers return empty values on any error; writers drop errors. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Line list: texts joined by "\n", no line end after the last; written atomically.
void write_data_file(std::string_view name, const std::vector<std::string>& texts);
// The same, written on the data-file writer thread (escrita_adiada.h), so the caller never
// waits on the disk: per file the newest lines are written last. The file's path is taken
// at the call. The program waits for these writes before it ends (`finish_data_file_writes`).
void write_data_file_later(std::string_view name, const std::vector<std::string>& texts);
// Returns once every write asked of `write_data_file_later` so far is done.
void finish_data_file_writes();
// Tests: runs before each line-list write of either form, on the writing thread, so a test
// can hold a write there. Empty: none.
void set_data_file_write_hook(std::function<void(const std::filesystem::path&)> hook);
// The non-empty lines of the file (untrimmed); missing, unreadable or invalid UTF-8: empty.
std::vector<std::string> read_data_file(std::string_view name);

// One-word settings: the whole file trimmed at both ends; empty when missing.
std::string read_setting(std::string_view name);
void write_setting(std::string_view name, std::string_view value);

std::string subtitle_language_path();
void save_subtitle_language(std::string_view code);
std::string load_subtitle_language();

// "radios-recentes.txt": newest first, at most 12, no name twice.
constexpr size_t kMaxRecentRadios = 12;
std::vector<std::string> load_recent_radios();
void push_recent_radio(std::string_view name);

// Removes the first entry equal to `entry` or appends it. Returns true when it was added.
bool toggle_entry(std::vector<std::string>& list, std::string_view entry);

}  // namespace base
