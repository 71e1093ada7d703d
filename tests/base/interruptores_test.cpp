#include "base/interruptores.h"

#include <gtest/gtest.h>

#include <set>

#include "apoio/apoio.h"

namespace {

using apoio::EnvScope;

// Every row of the table, set and unset on its own: each name reaches its own field, and
// only that one.
TEST(Switches, EachVariableReachesItsOwnField) {
  std::set<std::string_view> names;
  for (const auto& row : base::kSwitchTable) {
    EXPECT_TRUE(row.name.starts_with("QUORV_") || row.name.starts_with("QUORVEX_")) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    EXPECT_FALSE(row.meaning.empty()) << row.name;
    EXPECT_NE(row.flag == nullptr, row.text == nullptr) << row.name;
  }
  const auto none = [] {
    std::vector<std::pair<const char*, std::optional<std::string>>> vars;
    for (const auto& row : base::kSwitchTable) vars.push_back({row.name.data(), std::nullopt});
    return vars;
  }();
  for (const auto& row : base::kSwitchTable) {
    EnvScope clear(none);
    const base::Switches off = base::switches();
    EXPECT_TRUE(off == base::Switches{});
    EnvScope on{{row.name.data(), "x"}};
    base::Switches want = off;
    if (row.flag) want.*row.flag = true;
    if (row.text) want.*row.text = "x";
    EXPECT_TRUE(base::switches() == want) << row.name;
  }
}

// Set means defined with valid UTF-8; an empty value is set, and any value turns a flag on.
TEST(Switches, SetUnsetEmptyAndInvalidValues) {
  const struct {
    std::optional<std::string> value;
    bool flag;
    std::optional<std::string> text;
  } cases[] = {
      {std::nullopt, false, std::nullopt},  // not defined
      {"", true, ""},                       // empty still counts
      {"1", true, "1"},
      {"0", true, "0"},  // no value turns a flag off
      {"Filmes", true, "Filmes"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xFF", false, std::nullopt},  // not UTF-8: as if not defined
  };
  for (const auto& c : cases) {
    EnvScope env{{"QUORV_SEM_ABERTURA", c.value}, {"QUORV_ABA", c.value}};
    EXPECT_EQ(base::switches().no_opening, c.flag) << c.value.value_or("<unset>");
    EXPECT_EQ(base::switches().start_page, c.text) << c.value.value_or("<unset>");
  }
}

TEST(Switches, EnvScopeRestoresTheTable) {
  EnvScope outer{{"QUORV_DEMO", std::nullopt}};
  EXPECT_FALSE(base::switches().demo);
  {
    EnvScope inner{{"QUORV_DEMO", ""}};
    EXPECT_TRUE(base::switches().demo);
  }
  EXPECT_FALSE(base::switches().demo);
}

}  // namespace
