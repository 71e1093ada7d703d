/*
 * Parses one JSON object mixing valid, mistyped and unlisted keys, then text that is not JSON, and
 * checks the fields that result. Warnings reach the test through a callback that appends to a list
 * at file scope, so the list is cleared before the first parse.
 */
#include "base/configuracao.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> warnings;
void collect(const std::string& w) {
  warnings.push_back(w);
}

TEST(Config, DefaultsTypesAndUnknownKeys) {
  warnings.clear();
  auto c =
      base::parse_config(R"({"servico_dados": "http://127.0.0.1:8780/", "token_acesso": "s3cr3t",
      "stream_tls_verify": "no", "codigo_restrito": 1234, "guia_site": "https://g", "hwdec": "no"})",
                         collect);
  EXPECT_EQ(c.data_service, "http://127.0.0.1:8780");  // trailing "/" dropped
  EXPECT_EQ(c.access_token, "s3cr3t");
  EXPECT_TRUE(c.stream_tls_verify);      // wrong type: default kept
  EXPECT_EQ(c.restricted_code, "0592");  // wrong type: default kept
  EXPECT_EQ(c.hwdec, "no");
  EXPECT_EQ(c.text("guia_site"), "https://g");
  EXPECT_FALSE(c.text("nao_configurado"));
  EXPECT_FALSE(c.telemetry_base);
  // Matches the two mistyped values above. Counted before the second parse, which is given the
  // same list.
  ASSERT_EQ(warnings.size(), 2u);
  for (auto& w : warnings) EXPECT_EQ(w.find("s3cr3t"), std::string::npos);  // values never printed

  auto d = base::parse_config("not json", collect);
  EXPECT_FALSE(d.data_service);
  EXPECT_EQ(d.restricted_code, "0592");
  EXPECT_FALSE(d.hwdec);  // unset: the renderer chooses
}

}  // namespace
