// Telemetry's pure parts: the host of an address, the hello reply, the descriptor.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include "nucleo/telemetria.h"

using namespace nucleo;
using apoio::EnvScope;

TEST(Telemetry, HostOfAnAddress) {
  const struct {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://user:senha@www.cdn.example.com:8080/live/a.m3u8?x=1", "cdn.example.com"},
      {"https://www.www.dupla.com/", "dupla.com"},
      {"http:///sem-host", ""},
      {"cdn.example.com/a.m3u8", std::nullopt},
      {"http://a.com/redir?to=http://b.com/x", "a.com"},
      {"http://a@b@c.com:1", "c.com"},
      {"rtmp://[::1]:1935/app", "["},
      // A query or fragment right after the host carries no part of it (and often a key).
      {"http://cdn.example.com?token=segredo", "cdn.example.com"},
      {"http://cdn.example.com#segredo", "cdn.example.com"},
      {"http://a.com?u=segredo@b.com", "a.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(telemetry_url_host(c.url), c.host) << c.url;
}

TEST(Telemetry, HeartbeatIntervalFromTheHelloReply) {
  const struct {
    const char* body;
    std::optional<uint64_t> secs;
  } cases[] = {
      {R"({"heartbeatSeconds":60})", 60},
      {R"({"heartbeatSeconds":3600})", 3600},
      {R"({"heartbeatSeconds":900,"x":1})", 900},
      {R"({"heartbeatSeconds":59})", std::nullopt},
      {R"({"heartbeatSeconds":3601})", std::nullopt},
      {R"({"heartbeatSeconds":120.5})", std::nullopt},
      {R"({"heartbeatSeconds":120.0})", std::nullopt},
      {R"({"heartbeatSeconds":1.2e2})", std::nullopt},
      {R"({"heartbeatSeconds":-120})", std::nullopt},
      {R"({"heartbeatSeconds":"120"})", std::nullopt},
      {R"({"heartbeatSeconds":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([120])", std::nullopt},
      {"não é json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(heartbeat_from_hello_reply(c.body), c.secs) << c.body;
}

TEST(Telemetry, DescriptorReadsTheEnvironment) {
  {
    EnvScope env{
        {"LANG", "pt_BR.UTF-8"}, {"PROCESSOR_ARCHITECTURE", "AMD64"}, {"OS", "Windows_NT"}};
    EXPECT_EQ(
        telemetry_json_text(device_descriptor("id-1")),
        R"j({"deviceId":"id-1","deviceType":"computador","lang":"pt_BR.UTF-8","model":"PC Linux (AMD64)",)j"
        R"("net":"cabo","os":"Windows_NT","platform":"linux","version":"2.5.4"})");
  }
  EnvScope env{
      {"LANG", std::nullopt}, {"PROCESSOR_ARCHITECTURE", std::nullopt}, {"OS", std::nullopt}};
  auto d = device_descriptor("id-2");
  EXPECT_TRUE(d["lang"].is_null());
  EXPECT_EQ(d["os"], "Linux");
  EXPECT_TRUE(d["model"].get<std::string>().starts_with("PC Linux ("))
      << "the machine's own architecture";
  EnvScope empty{{"LANG", ""}};
  EXPECT_EQ(device_descriptor("id-3")["lang"], "") << "an empty value counts as set";
}

TEST(Telemetry, DocumentsAreCompactWithKeysInByteOrder) {
  nlohmann::json d = nlohmann::json::object();
  d["b"] = 1;
  d["Z"] = "é";
  d["a"] = nullptr;
  d["_"] = nlohmann::json::object({{"y", true}, {"x", false}});
  EXPECT_EQ(telemetry_json_text(d), R"({"Z":"é","_":{"x":false,"y":true},"a":null,"b":1})");
  d["bad"] = std::string("\xff");
  EXPECT_EQ(telemetry_json_text(d).find("\xff"), std::string::npos)
      << "invalid UTF-8 is replaced, not thrown";
}

TEST(Telemetry, OffWhenSwitchedOffAndNothingTouched) {
  apoio::DataFolderScope data;
  EnvScope env{{"QUORV_SEM_TELEMETRIA", ""}};
  reset_telemetry_for_tests();
  EXPECT_FALSE(start_telemetry());
  EXPECT_FALSE(std::filesystem::exists(data.data_folder() / "aparelho.txt"));
  report_play_start("live", "Canal", "http://x/a", 1, true);
  report_error_event("falha");
  send_heartbeat();
  EXPECT_FALSE(heartbeat_due());
  std::lock_guard lock(telemetry_mutex());
  EXPECT_FALSE(telemetry_state().device_id);
  EXPECT_FALSE(telemetry_state().session);
  EXPECT_EQ(telemetry_state().error_count, 0u);
}

TEST(Telemetry, StartKeepsAnExistingDeviceIdForTheRun) {
  apoio::DataFolderScope data;
  EnvScope env{{"QUORV_SEM_TELEMETRIA", std::nullopt}};
  base::Config c;  // no telemetry base: the state runs, nothing is posted
  base::set_config_for_tests(c);
  reset_telemetry_for_tests();
  apoio::write_all(data.data_folder() / "aparelho.txt", "  0123456789abcdef0123456789abcdef \n");
  ASSERT_TRUE(start_telemetry());
  apoio::write_all(data.data_folder() / "aparelho.txt", "ffffffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(start_telemetry());
  EXPECT_EQ(telemetry_posts_in_flight(), 0);
  std::lock_guard lock(telemetry_mutex());
  EXPECT_EQ(telemetry_state().device_id, "0123456789abcdef0123456789abcdef");
}
