/*
 * Reads and writes small text files in the data folder, either as a whole trimmed value or as a
 * list of lines. Line lists are joined into one string and reach the disk through
 * write_lines_file, directly on the caller's thread or later on the deferred writer's; settings
 * skip that path and its hook. A deferred write may still be waiting when the same file is read,
 * so a caller that needs the new lines must finish the writes first.
 */
#include "base/dados.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/escrita_adiada.h"
#include "base/texto.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"

namespace base {
namespace {

// {"a", "b"} becomes "a\nb" and an empty list an empty file. Entries are not escaped: one that
// holds a line feed reads back as two.
std::string join_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += '\n';
    out += texts[i];
  }
  return out;
}

std::optional<std::string> read_text(std::string_view name) {
  auto bytes = plataforma::read_file(plataforma::data_folder() / name);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::mutex write_hook_mutex;
std::function<void(const std::filesystem::path&)> write_hook;

void write_lines_file(const std::filesystem::path& path, const std::string& bytes) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(write_hook_mutex);
    // Copied under the lock and run outside it, so a hook that blocks holds up its own write but
    // not another thread that sets or copies the hook.
    hook = write_hook;
  }
  if (hook) hook(path);
  plataforma::write_file_atomic(path, bytes);
}

// Started by the first deferred write, so a run that asks none starts no thread; while the
// program exits, its destructor writes what still waits.
std::atomic<bool> writer_live{false};
// The destructor body runs before the member is destroyed, so the flag is already false while
// `writer` shuts down, and a finish_data_file_writes call made after that leaves the dying object
// alone.
struct ProgramWriter {
  LatestFileWriter writer{write_lines_file};
  ~ProgramWriter() { writer_live.store(false); }
};
LatestFileWriter& data_file_writer() {
  static ProgramWriter program;
  writer_live.store(true);
  return program.writer;
}

}  // namespace

void write_data_file(std::string_view name, const std::vector<std::string>& texts) {
  write_lines_file(plataforma::data_folder() / name, join_lines(texts));
}

void write_data_file_later(std::string_view name, const std::vector<std::string>& texts) {
  data_file_writer().put(plataforma::data_folder() / name, join_lines(texts));
}

void finish_data_file_writes() {
  // Without the flag this call would itself build the writer just to wait for nothing.
  if (writer_live.load()) data_file_writer().finish();
}

void set_data_file_write_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(write_hook_mutex);
  write_hook = std::move(hook);
}

// A line of spaces alone is kept here, while load_recent_radios drops it.
std::vector<std::string> read_data_file(std::string_view name) {
  std::vector<std::string> out;
  auto text = read_text(name);
  if (!text) return out;
  for (auto line : split_lines(*text))
    if (!line.empty()) out.emplace_back(line);
  return out;
}

std::string read_setting(std::string_view name) {
  auto text = read_text(name);
  return text ? std::string(trim(*text)) : std::string();
}

void write_setting(std::string_view name, std::string_view value) {
  plataforma::write_file_atomic(plataforma::data_folder() / name, value);
}

std::string subtitle_language_path() {
  return (plataforma::data_folder() / "legenda-idioma.txt").string();
}
void save_subtitle_language(std::string_view code) {
  write_setting("legenda-idioma.txt", code);
}
std::string load_subtitle_language() {
  return read_setting("legenda-idioma.txt");
}

std::vector<std::string> load_recent_radios() {
  std::vector<std::string> out;
  auto text = read_text("radios-recentes.txt");
  if (!text) return out;
  for (auto line : split_lines(*text))
    if (!trim(line).empty()) out.emplace_back(line);
  return out;
}

void push_recent_radio(std::string_view name) {
  auto list = load_recent_radios();
  // Erasing before inserting moves a known name to the front: pushing B onto A, B, C gives B, A,
  // C. A new name on a full list makes 13 entries, and the resize drops the oldest.
  std::erase(list, std::string(name));
  list.insert(list.begin(), std::string(name));
  if (list.size() > kMaxRecentRadios) list.resize(kMaxRecentRadios);
  write_data_file("radios-recentes.txt", list);
}

bool toggle_entry(std::vector<std::string>& list, std::string_view entry) {
  auto it = std::find(list.begin(), list.end(), entry);
  if (it != list.end()) {
    list.erase(it);
    return false;
  }
  list.emplace_back(entry);
  return true;
}

}  // namespace base
