#include "rede/listas_entregues.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace rede;

// A list handed over was fetched with one channel's cookies: another channel's request for
// the same address fetches its own, and the channel that handed it takes it once.
TEST(HandedLists, ServeOneRequestOfTheirOwnPartitionOnly) {
  const auto now = std::chrono::steady_clock::now();
  const std::string at = "http://cdn.example/dia.m3u8";
  auto body = std::make_shared<const std::string>("#EXTM3U\n");
  hand_over_list("canal_a", at, {"http://relay.example/dia.m3u8", body, "audio/mpegurl"}, now);
  EXPECT_FALSE(handed_list_address("canal_b", "http://relay.example/dia.m3u8", now));
  EXPECT_FALSE(take_handed_list("canal_b", at, now));
  EXPECT_EQ(handed_list_address("canal_a", "http://relay.example/dia.m3u8", now), at);
  const auto taken = take_handed_list("canal_a", at, now);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->body, body);
  EXPECT_FALSE(take_handed_list("canal_a", at, now)) << "taken once";
  hand_over_list("canal_a", at, {at, body, "audio/mpegurl"}, now);
  EXPECT_FALSE(take_handed_list("canal_a", at, now + kHandedListLife)) << "past its life";
}
