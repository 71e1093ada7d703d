#pragma once
// Test support: a fresh private temporary folder, set as APPDATA (and XDG_CONFIG_HOME)
// for the duration of a test, removed afterwards; environment variables set for a scope.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Sets (value) or unsets (nullopt) variables for the scope, restoring them afterwards. The
// program's switches are read again on both, as they are read once at start-up.
class EnvScope {
 public:
  using Vars = std::vector<std::pair<const char*, std::optional<std::string>>>;
  EnvScope(std::initializer_list<Vars::value_type> vars) : EnvScope(Vars(vars)) {}
  explicit EnvScope(const Vars& vars);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, const std::string& bytes);

}  // namespace apoio
