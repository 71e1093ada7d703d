#include "plataforma/pastas.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "plataforma/ambiente.h"

namespace fs = std::filesystem;

namespace plataforma {
namespace {

fs::path home_folder() {
  if (auto h = env_bytes("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

// mkdir -p with private permissions for the folders we create ourselves.
void make_private_dirs(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return;
  if (p.has_parent_path() && p.parent_path() != p) make_private_dirs(p.parent_path());
  // The umask may have taken bits off; it can only take them, so 0700 is set again.
  if (::mkdir(p.c_str(), 0700) == 0) ::chmod(p.c_str(), 0700);
}

// A per-user folder under a shared temporary folder must be ours and not a link, or
// another user could plant files in it.
bool is_private_folder(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

fs::path temp_folder() {
  if (auto t = env_bytes("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

std::optional<fs::path> private_temp_folder() {
  fs::path folder;
  if (auto r = env_bytes("XDG_RUNTIME_DIR"); r && !r->empty())
    folder = fs::path(*r) / "quorvex";
  else
    folder = temp_folder() / ("quorvex-" + std::to_string(getuid()));
  // The umask may have taken bits off a folder we just made.
  if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700)
    return std::nullopt;
  return folder;
}

bool make_private_folder(const fs::path& folder) {
  make_private_dirs(folder);
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

fs::path config_home() {
  if (auto x = env_bytes("XDG_CONFIG_HOME"); x && !x->empty()) return *x;
  fs::path home = home_folder();
  return home.empty() ? fs::path{} : home / ".config";
}

fs::path data_folder() {
  fs::path folder;
  if (auto a = env_bytes("APPDATA"); a && !a->empty()) {
    folder = fs::path(*a) / "Quorvex";
  } else if (auto x = env_bytes("XDG_DATA_HOME"); x && !x->empty()) {
    folder = fs::path(*x) / "Quorvex";
  } else if (fs::path home = home_folder(); !home.empty()) {
    folder = home / ".local" / "share" / "Quorvex";
  } else {
    folder = temp_folder() / ("Quorvex-" + std::to_string(getuid()));
    make_private_dirs(folder);
    if (!is_private_folder(folder)) {
      // Someone else owns that name: fall back to a fresh unique private folder.
      std::string tmpl = (temp_folder() / "Quorvex-XXXXXX").string();
      if (char* made = ::mkdtemp(tmpl.data())) folder = made;
    }
    return folder;
  }
  make_private_dirs(folder);
  return folder;
}

fs::path exe_directory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

}  // namespace plataforma
