// The user's own road through the guard: "/u/<key>/g/...", with this run's key only, and the
// lists served on it keep every entry on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rede/formas_guardadas.h"
#include "rede/reescrita_listas.h"

namespace {

using rede::users_guard;
using rede::users_inner_path;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(UsersForm, OnlyThisRunsKeyOpensIt) {
  const std::string guard = users_guard("127.0.0.1:7000", kKey);
  const std::string form = rede::guarded_form(guard, "http://127.0.0.1:8780/a/b.m3u8?x=1");
  EXPECT_EQ(form,
            "http://127.0.0.1:7000/u/" + std::string(kKey) + "/g/http/127.0.0.1:8780/a/b.m3u8?x=1");
  const std::string path = form.substr(std::string("http://127.0.0.1:7000").size());
  const auto inner = users_inner_path(path, kKey);
  ASSERT_TRUE(inner);
  EXPECT_EQ(rede::address_of_guarded_path(*inner), "http://127.0.0.1:8780/a/b.m3u8?x=1");

  const std::string k(kKey);
  for (const std::string& bad : std::vector<std::string>{
           "/u/" + k.substr(0, 31) + "0/g/http/h:80/", "/u/" + k.substr(0, 31) + "/g/http/h:80/",
           "/u/" + k + "0/g/http/h:80/", "/u/" + k + "/x/http/h:80/", "/u/" + k, "/u//g/http/h:80/",
           "/g/http/h:80/", "/U/" + k + "/g/http/h:80/"})
    EXPECT_FALSE(users_inner_path(bad, kKey)) << bad;
  // No key: no user's road at all.
  EXPECT_FALSE(users_inner_path("/u//g/http/h:80/", ""));
}

TEST(UsersForm, ListsServedOnItKeepTheirEntriesOnIt) {
  const std::string guard = users_guard("127.0.0.1:7000", kKey);
  const std::string road = "http://127.0.0.1:7000/u/" + std::string(kKey) + "/g/";
  const std::string hls =
      rede::rewrite_hls_playlist(
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",DEFAULT=YES,"
          "URI=\"http ://host/a.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
          "http://10.0.0.2/m.m3u8", guard, 1 << 20)
          .value();
  // A scheme with a space in it is still a scheme to the media library, and not http: the
  // refusal form, on the same road. The variant keeps the road, marked as a master's.
  EXPECT_NE(hls.find("URI=\"" + road + "-\""), std::string::npos) << hls;
  EXPECT_NE(hls.find(road + "v/http/10.0.0.2:80/v.m3u8\n"), std::string::npos) << hls;
  EXPECT_EQ(hls.find("http ://"), std::string::npos) << hls;
}

}  // namespace
