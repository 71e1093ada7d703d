#include "apoio/apoio.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/dados.h"
#include "base/interruptores.h"
#include "rede/http.h"

namespace {

// As the program's main does before any thread starts: a worker still running when a test
// program exits must not be the one that sets libcurl up.
[[maybe_unused]] const bool curl_ready = (rede::init_curl(), true);

}  // namespace

namespace apoio {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvex-teste-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

DataFolderScope::DataFolderScope() {
  if (const char* a = std::getenv("APPDATA")) {
    had_appdata_ = true;
    old_appdata_ = a;
  }
  if (const char* c = std::getenv("XDG_CONFIG_HOME")) {
    had_config_ = true;
    old_config_ = c;
  }
  ::setenv("APPDATA", (dir_.path() / "appdata").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
}

DataFolderScope::~DataFolderScope() {
  // A write still on its way lands in this folder before the folder goes.
  base::finish_data_file_writes();
  if (had_appdata_)
    ::setenv("APPDATA", old_appdata_.c_str(), 1);
  else
    ::unsetenv("APPDATA");
  if (had_config_)
    ::setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

EnvScope::EnvScope(const Vars& vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  base::reload_switches_for_tests();
}

EnvScope::~EnvScope() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
  base::reload_switches_for_tests();
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace apoio
