#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "apoio/apoio.h"
#include "base/interruptores.h"
#include "nucleo/controle_externo.h"
#include "plataforma/ambiente.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"
#include "plataforma/relogio.h"

namespace {

TEST(Environment, SetMeansDefinedAndValidUtf8) {
  ::setenv("QUORV_TESTE_VAR", "", 1);
  EXPECT_EQ(base::env_text("QUORV_TESTE_VAR"), "");
  ::setenv("QUORV_TESTE_VAR", "\xFF", 1);
  EXPECT_EQ(plataforma::env_bytes("QUORV_TESTE_VAR"), "\xFF");
  EXPECT_FALSE(base::env_text("QUORV_TESTE_VAR"));
  ::unsetenv("QUORV_TESTE_VAR");
  EXPECT_FALSE(plataforma::env_bytes("QUORV_TESTE_VAR"));
}

TEST(DataFolder, Choices) {
  apoio::TempDir dir;
  const char* old_appdata = std::getenv("APPDATA");
  std::string saved = old_appdata ? old_appdata : "";
  ::setenv("APPDATA", dir.path().c_str(), 1);
  EXPECT_EQ(plataforma::data_folder(), dir.path() / "Quorvex");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Quorvex"));
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
  EXPECT_EQ(plataforma::data_folder(), dir.path() / "xdg" / "Quorvex");
  ::unsetenv("XDG_DATA_HOME");
  if (old_appdata) ::setenv("APPDATA", saved.c_str(), 1);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  apoio::TempDir dir;
  auto f = dir.path() / "guia.json";
  ASSERT_TRUE(plataforma::write_file_atomic(f, "velho"));
  ASSERT_TRUE(plataforma::write_file_atomic(f, "novo"));
  EXPECT_EQ(plataforma::read_file(f).value_or(""), "novo");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(plataforma::write_file_atomic(dir.path() / "sem-pasta" / "x", "y"));
  EXPECT_FALSE(plataforma::read_file(dir.path() / "nada"));
}

TEST(Clock, TestClockPinsWallAndMonotonic) {
  plataforma::set_test_clock(1'700'000'000'500'000'000ULL);
  EXPECT_EQ(plataforma::now_unix_seconds(), 1'700'000'000u);
  EXPECT_EQ(plataforma::now_unix_millis(), 1'700'000'000'500u);
  auto m0 = plataforma::monotonic_now();
  plataforma::advance_test_clock(std::chrono::seconds(3));
  EXPECT_EQ(plataforma::monotonic_now() - m0, std::chrono::seconds(3));
  plataforma::set_test_clock(std::nullopt);
  EXPECT_GT(plataforma::now_unix_seconds(), 1'700'000'000u);
}

// A fake mapper that writes its arguments to a file beside it.
void make_fake_mapper(const std::filesystem::path& exe_dir, bool mapper, bool profile) {
  auto bin = exe_dir / "controle" / "antimicrox" / "bin";
  std::filesystem::create_directories(bin);
  if (mapper) {
    apoio::write_all(bin / "antimicrox",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
    ::chmod((bin / "antimicrox").c_str(), 0755);
  }
  if (profile) apoio::write_all(exe_dir / "controle" / "quorvex-xbox.amgp", "<gamecontroller/>");
}

bool wait_for(const std::filesystem::path& p) {
  for (int i = 0; i < 100 && !std::filesystem::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::filesystem::exists(p);
}

TEST(GamepadMapper, StartedOnlyWhenBothFilesExistAndNotDisabled) {
  const struct {
    bool mapper, profile, disabled, started;
  } cases[] = {
      {true, true, false, true},
      {true, false, false, false},
      {false, true, false, false},
      {true, true, true, false},  // QUORV_SEM_CONTROLE set, even empty
  };
  for (const auto& c : cases) {
    apoio::TempDir dir;
    make_fake_mapper(dir.path(), c.mapper, c.profile);
    {
      apoio::EnvScope env{
          {"QUORV_SEM_CONTROLE", c.disabled ? std::optional<std::string>("") : std::nullopt}};
      EXPECT_EQ(nucleo::start_gamepad_mapper(dir.path()), c.started);
    }
    auto args = dir.path() / "controle" / "antimicrox" / "bin" / "args.txt";
    if (c.started) {
      ASSERT_TRUE(wait_for(args));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(apoio::read_all(args),
                "-p\n" + (dir.path() / "controle" / "quorvex-xbox.amgp").string() + "\n--hidden\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(args));
    }
  }
}

}  // namespace
