// The channel records keep value semantics although their rarely used texts sit apart.
#include "catalogo/canal.h"

#include <gtest/gtest.h>

namespace {

using catalogo::ChannelEntry;
using catalogo::ChannelSource;

TEST(ChannelSourceRecord, CopiesOwnTheirTextsAndEqualityIgnoresHowTheyAreHeld) {
  ChannelSource a("http://s/1");
  a.set_name("Principal");
  a.set_referer("http://r/");
  ChannelSource b = a;
  b.set_name("Reserva");
  EXPECT_EQ(a.name(), std::optional<std::string>("Principal")) << "a copy shares nothing";
  EXPECT_EQ(b.referer(), std::optional<std::string>("http://r/"));
  EXPECT_NE(a, b);
  b = a;
  EXPECT_EQ(a, b);

  // A source whose texts were all cleared equals one that never had any.
  ChannelSource cleared("http://s/1");
  cleared.set_quality("HD");
  cleared.set_quality(std::nullopt);
  EXPECT_EQ(cleared, ChannelSource("http://s/1"));
  EXPECT_FALSE(cleared.quality());
  EXPECT_NE(cleared, a);
}

TEST(ChannelEntryRecord, EachTextChangesAloneAndAbsentDiffersFromEmpty) {
  ChannelEntry c("Canal", {ChannelSource("http://s/1")}, "http://l/c.png", "Esportes");
  c.set_logo("http://l/outro.png");
  EXPECT_EQ(c.category(), std::optional<std::string_view>("Esportes"));
  c.set_category(std::nullopt);
  EXPECT_EQ(c.logo(), std::optional<std::string_view>("http://l/outro.png"));
  EXPECT_FALSE(c.category());
  c.set_logo(std::nullopt);
  c.set_category("Notícias");
  EXPECT_FALSE(c.logo());
  EXPECT_EQ(c.category(), std::optional<std::string_view>("Notícias"));

  // The name shares the buffer: changing it keeps the other texts, and theirs keep it.
  c.set_name("Canal Novo, bem mais longo que o nome de antes");
  EXPECT_EQ(c.name(), "Canal Novo, bem mais longo que o nome de antes");
  EXPECT_FALSE(c.logo());
  EXPECT_EQ(c.category(), std::optional<std::string_view>("Notícias"));
  c.set_logo("http://l/c.png");
  c.set_name(c.name().substr(6, 4));  // a view into the channel's own text
  EXPECT_EQ(c.name(), "Novo");
  EXPECT_EQ(c.logo(), std::optional<std::string_view>("http://l/c.png"));
  EXPECT_EQ(c.category(), std::optional<std::string_view>("Notícias"));
  c.set_category("Esportes");
  EXPECT_EQ(c.name(), "Novo");
  EXPECT_EQ(ChannelEntry("Novo", c.sources, "http://l/c.png", "Esportes"), c);
  EXPECT_NE(ChannelEntry("Nov", c.sources, "ohttp://l/c.png", "Esportes"), c)
      << "the same bytes split elsewhere are other texts";

  // A channel moved from reads as an empty one: its offsets leave with the text.
  ChannelEntry moved = std::move(c);
  EXPECT_EQ(moved.name(), "Novo");
  EXPECT_EQ(c.name(), "");
  EXPECT_FALSE(c.logo());
  EXPECT_FALSE(c.category());
  c = std::move(moved);
  EXPECT_EQ(c.logo(), std::optional<std::string_view>("http://l/c.png"));
  EXPECT_EQ(moved, ChannelEntry());

  ChannelEntry empty_category("Canal");
  empty_category.set_category("");
  EXPECT_EQ(empty_category.category(), std::optional<std::string_view>(""));
  EXPECT_NE(empty_category, ChannelEntry("Canal")) << "an empty category is still present";
  ChannelEntry empty_logo("Canal");
  empty_logo.set_logo("");
  EXPECT_NE(empty_logo, empty_category) << "an empty logo is not an empty category";
}

}  // namespace
