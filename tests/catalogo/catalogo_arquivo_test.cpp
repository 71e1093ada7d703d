/*
 * Checks how catalogue text becomes a channel list and how that text is kept on disk. The parser
 * is tested through describe(), which turns a list into one comparable string. The cache tests
 * then store or plant a file in a temporary data folder, load it, and look at both the channels
 * and the bytes left behind. A cache is the tag "QRC1" followed by a protected blob; a file
 * without the tag is read as plain text and rewritten in the protected form. The last test pins
 * the table that links each file to its message type.
 */
#include "catalogo/catalogo_arquivo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "apoio/apoio.h"
#include "plataforma/protecao.h"

namespace {

using catalogo::ChannelEntry;
using catalogo::ChannelList;
using catalogo::ChannelSource;

// A compact picture of a parsed list: "name[logo;category]{url(q,n,r,a)...}" per channel.
std::string describe(const ChannelList& list) {
  // Prints "-" for an absent value and nothing for an empty one, so the two stay distinct in the
  // expected strings. It is generic so that it takes optionals of strings and of views alike.
  auto opt = [](const auto& o) { return o ? std::string(*o) : std::string("-"); };
  std::string out;
  for (const ChannelEntry& c : list) {
    out += std::string(c.name()) + "[" + opt(c.logo()) + ";" + opt(c.category()) + "]{";
    for (const ChannelSource& s : c.sources)
      out += s.url + "(" + opt(s.quality()) + "," + opt(s.name()) + "," + opt(s.referer()) + "," +
             opt(s.agent()) + ")";
    out += "}";
  }
  return out;
}

// The parser works line by line with a current channel and a current source: "canal" opens a
// channel, "fonte" adds a source, and source keys apply to the latest one. "chave" marks that
// source for dropping, and a channel left without sources goes too. Only a newline ends a line, so
// the carriage return inside the referer row is removed as a control character and the rest stays
// in the value.
TEST(CatalogueParser, Table) {
  const struct {
    const char* text;
    const char* expected;
    const char* why;
  } cases[] = {
      {"CANAL: Um\nFonte: http://a/b:8080/x.m3u8\n", "Um[-;-]{http://a/b:8080/x.m3u8(-,-,-,-)}",
       "keys lower-cased; value keeps its case and later colons"},
      {"  canal  :  Dois  \r\n fonte : http://d \r\n", "Dois[-;-]{http://d(-,-,-,-)}",
       "blanks and CR trimmed around key and value"},
      {"fonte: http://orfa\ncanal: A\nqualidade: HD\nfonte: http://a\n",
       "A[-;-]{http://a(-,-,-,-)}",
       "source key before any channel, quality before the first source: ignored"},
      {"canal: A\nfonte: http://a\nchave: k\n", "", "only source keyed: channel gone"},
      {"canal: A\nfonte: http://k\nchave: k\nfonte: http://p\n", "A[-;-]{http://p(-,-,-,-)}",
       "keyed source dropped, plain one kept"},
      {"canal: Sem fonte\nlogo: http://l\n", "", "channel without sources is dropped"},
      {"canal: A\nlogo:\nfonte: http://a\n", "A[-;-]{http://a(-,-,-,-)}",
       "empty logo value skipped"},
      {"canal: A\nlogo: http://1\nlogo: http://2\nfonte: http://a\n",
       "A[http://2;-]{http://a(-,-,-,-)}", "second logo replaces the first"},
      {"# canal: X\n#fonte: http://x\n   \nsem dois pontos\ncanal: A\nfonte: http://a\n",
       "A[-;-]{http://a(-,-,-,-)}", "comments, blank lines and lines without a colon skipped"},
      {"canal: A\ncategoria: Esportes\nfonte: http://a\nqualidade: FHD\nnome: Principal\n"
       "referer: http://r/\nagente: UA 1\ndesconhecida: x\nfonte: http://b\nqualidade: SD\n",
       "A[-;Esportes]{http://a(FHD,Principal,http://r/,UA 1)http://b(SD,-,-,-)}",
       "every source field lands on the last source; unknown keys ignored"},
      {"canal: A\nfonte: http://a\nreferer: http://r/\rX-Injected: 1\nagente: UA\x01\x7f"
       "2\n",
       "A[-;-]{http://a(-,-,http://r/X-Injected: 1,UA2)}",
       "control characters dropped from referer and agent"},
      {"canal: A\nfonte: http://a\nagente: \x01\x02\n", "A[-;-]{http://a(-,-,-,-)}",
       "an agent made only of control characters stays absent"},
      {"canal: A\nfonte: http://a\ncanal: A\nfonte: http://b\n",
       "A[-;-]{http://a(-,-,-,-)}A[-;-]{http://b(-,-,-,-)}", "same name twice: two channels"},
      {"CANAL: Ç\nFONTE: http://a\n", "Ç[-;-]{http://a(-,-,-,-)}", "upper-case keys, Unicode name"},
      {"", "", "empty text"},
  };
  // Comparing descriptions rather than lists makes a failure print both sides in readable form.
  for (const auto& c : cases)
    EXPECT_EQ(describe(catalogo::parse_catalogue_text(c.text)), c.expected) << c.why;
}

constexpr const char* kSample =
    "canal: Um\nfonte: http://a/um\ncanal: Dois\nfonte: http://a/dois\n";

// The key belongs to the temporary scope, so the test can remove it to imitate a blob protected by
// someone else.
TEST(CatalogueCache, ProtectedRoundTripAndForeignBlob) {
  apoio::DataFolderScope scope;
  catalogo::store_catalogue_cache("catalogo.txt", kSample);
  const auto path = scope.data_folder() / "catalogo.txt";
  const std::string bytes = apoio::read_all(path);
  ASSERT_TRUE(bytes.starts_with("QRC1"));
  EXPECT_EQ(bytes.find("http://a/um"), std::string::npos) << "the cache must not hold plain text";
  // Loading must give exactly what parsing the original text gives, so protection loses nothing.
  EXPECT_EQ(describe(catalogo::load_catalogue_file("catalogo.txt")),
            describe(catalogo::parse_catalogue_text(kSample)));
  EXPECT_EQ(apoio::read_all(path), bytes) << "a protected cache is not rewritten on read";

  // Another user's key: the blob can't be opened; empty list, file untouched.
  std::filesystem::remove(plataforma::protection_key_path());
  // The tag decides the reading: a blob that does not open is never tried as plain text, and it is
  // not overwritten either.
  EXPECT_TRUE(catalogo::load_catalogue_file("catalogo.txt").empty());
  EXPECT_EQ(apoio::read_all(path), bytes);
}

// A file is migrated when it lacks the full tag and is valid UTF-8, whether or not it holds
// channels: the empty file and the three bytes "QRC" are both rewritten. The \xff byte is never
// valid in UTF-8, so that file gives no channels and stays unchanged.
TEST(CatalogueCache, PlainFileCases) {
  const struct {
    const char* name;
    std::string content;  // what the data folder holds; "<none>" = no file
    size_t channels;
    bool migrated;  // rewritten as "QRC1" + blob
    const char* why;
  } cases[] = {
      {"catalogo.txt", kSample, 2, true, "plain cache of an earlier version is migrated"},
      {"restritos.txt", "", 0, true, "an empty file counts as a plain cache"},
      {"catalogo-extra.txt", "canal: A\nfonte: http://\xff\n", 0, false,
       "plain file that is not UTF-8 stays as it is"},
      {"catalogo.txt", "QRC", 0, true, "shorter than the tag: plain"},
      {"catalogo.txt", "QRC1garbage", 0, false, "tag with a blob that does not open"},
      {"catalogo.txt", "<none>", 0, false, "missing file"},
  };
  for (const auto& c : cases) {
    // A new data folder for each row, because several rows use the name catalogo.txt and would
    // otherwise see each other's file.
    apoio::DataFolderScope scope;
    const auto path = scope.data_folder() / c.name;
    if (c.content != "<none>") apoio::write_all(path, c.content);
    EXPECT_EQ(catalogo::load_catalogue_file(c.name).size(), c.channels) << c.why;
    if (c.content == "<none>") {
      // Loading a missing file must not create one.
      EXPECT_FALSE(std::filesystem::exists(path)) << c.why;
      continue;
    }
    const std::string after = apoio::read_all(path);
    if (!c.migrated) {
      // Bytes that could not be read are left exactly as found.
      EXPECT_EQ(after, c.content) << c.why;
      continue;
    }
    ASSERT_TRUE(after.starts_with("QRC1")) << c.why;
    // Opens the blob after the four-byte tag; the text inside must equal the plain file byte for
    // byte, not a rewritten form of the parsed channels.
    auto text = plataforma::protect_bytes(std::string_view(after).substr(4), true);
    ASSERT_TRUE(text.has_value()) << c.why;
    EXPECT_EQ(*text, c.content) << c.why;
    // A second start-up reads the protected file without rewriting it.
    EXPECT_EQ(catalogo::load_catalogue_file(c.name).size(), c.channels) << c.why;
    EXPECT_EQ(apoio::read_all(path), after) << c.why;
  }
}

// The order is part of the contract, since callers pick rows by index. Each row's make_message
// wraps a list in its own message type, so the receiver knows where the channels belong.
TEST(CatalogueFiles, TableOrderAndMessages) {
  ASSERT_EQ(catalogo::kCatalogueFiles.size(), 3u);
  EXPECT_EQ(catalogo::kCatalogueFiles[0].file, "catalogo.txt");
  EXPECT_EQ(catalogo::kCatalogueFiles[1].file, "restritos.txt");
  EXPECT_EQ(catalogo::kCatalogueFiles[2].file, "catalogo-extra.txt");
  ChannelList one = catalogo::parse_catalogue_text(kSample);
  EXPECT_TRUE(std::holds_alternative<catalogo::CatalogueLoaded>(
      catalogo::kCatalogueFiles[0].make_message(one)));
  EXPECT_TRUE(std::holds_alternative<catalogo::RestrictedCatalogueLoaded>(
      catalogo::kCatalogueFiles[1].make_message(one)));
  auto extra = catalogo::kCatalogueFiles[2].make_message(one);
  ASSERT_TRUE(std::holds_alternative<catalogo::ExtraChannelsLoaded>(extra));
  // The user's playlist arrives in the same message type, so the origin is what tells the two
  // apart.
  EXPECT_EQ(std::get<catalogo::ExtraChannelsLoaded>(extra).origin,
            catalogo::ExtraListOrigin::Catalogue);
  EXPECT_EQ(std::get<catalogo::ExtraChannelsLoaded>(extra).channels, one);
}

}  // namespace
