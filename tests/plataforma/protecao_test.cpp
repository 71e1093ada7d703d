#include "plataforma/protecao.h"

#include <gtest/gtest.h>

#include <thread>

#include "apoio/apoio.h"

namespace {

TEST(Protection, RoundTripEmptyAndBinary) {
  apoio::DataFolderScope scope;
  for (std::string data :
       {std::string(), std::string("catálogo\0binário", 17), std::string(100000, 'x')}) {
    auto sealed = plataforma::protect_bytes(data, false);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find(data.empty() ? "\x01\x02" : data.substr(0, 8)), std::string::npos);
    auto opened = plataforma::protect_bytes(*sealed, true);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, data);
  }
}

TEST(Protection, BlobFromAnotherKeyOrDamagedFailsCleanly) {
  std::string sealed;
  {
    apoio::DataFolderScope other_user;
    sealed = *plataforma::protect_bytes("segredo", false);
  }
  apoio::DataFolderScope scope;  // a fresh key: as another user or machine
  auto r = plataforma::protect_bytes(sealed, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());

  auto mine = *plataforma::protect_bytes("segredo", false);
  mine.back() ^= 1;
  EXPECT_FALSE(plataforma::protect_bytes(mine, true));
  EXPECT_FALSE(plataforma::protect_bytes("curto", true));
  EXPECT_FALSE(plataforma::protect_bytes("", true));
}

TEST(Protection, ConcurrentFirstUseAgreesOnOneKeyThatIsPrivate) {
  apoio::DataFolderScope scope;
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { sealed[i] = plataforma::protect_bytes("x", false).value_or(""); });
  for (auto& t : threads) t.join();
  for (auto& s : sealed) EXPECT_EQ(plataforma::protect_bytes(s, true).value_or("?"), "x");
  auto perms = std::filesystem::status(plataforma::protection_key_path()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

}  // namespace
