#pragma once
// Test support: a fresh private temporary folder, set as APPDATA (and XDG_CONFIG_HOME)
// for the duration of a test, removed afterwards.
#include <filesystem>
#include <string>

namespace apoio {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points APPDATA and XDG_CONFIG_HOME into a fresh TempDir; restores them on destruction.
class DataFolderScope {
 public:
  DataFolderScope();
  ~DataFolderScope();
  std::filesystem::path data_folder() const { return dir_.path() / "appdata" / "Quorvex"; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_appdata_, old_config_;
  bool had_appdata_ = false, had_config_ = false;
};

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, const std::string& bytes);

}  // namespace apoio
