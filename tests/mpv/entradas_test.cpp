// Entries of lists libmpv expands by itself take the road of the load that named them.
#include "mpv/entradas.h"

#include <gtest/gtest.h>

namespace {

using mpv::LoadRoad;
using mpv::plan_entry;

LoadRoad road(std::string loaded, std::string protocols, std::optional<std::string> guard = {},
              std::string guard_form = {}) {
  LoadRoad r;
  r.loaded = std::move(loaded);
  r.protocols = std::move(protocols);
  r.guard = std::move(guard);
  r.guard_form = std::move(guard_form);
  return r;
}

TEST(ListEntries, ThroughTheGuardTheyTakeItsFormOrItsRefusal) {
  const LoadRoad users = road("http://127.0.0.1:7000/u/K/g/http/h:80/r.pls", "http,tcp,crypto",
                              "127.0.0.1:7000", "127.0.0.1:7000/u/K");
  const struct {
    const char* entry;
    const char* open_as;
  } cases[] = {
      {"http://10.0.0.5:8000/radio", "http://127.0.0.1:7000/u/K/g/http/10.0.0.5:8000/radio"},
      {"HTTPS://cdn.example/a.m3u8", "http://127.0.0.1:7000/u/K/g/https/cdn.example:443/a.m3u8"},
      // A relative entry libmpv resolved against the guard's form stays; the guard judges it.
      {"http://127.0.0.1:7000/u/K/g/http/h:80/b.mp3",
       "http://127.0.0.1:7000/u/K/g/http/h:80/b.mp3"},
      {"rtmp://127.0.0.1:1935/app", "http://127.0.0.1:7000/u/K/g/-"},
      {"gopher://127.0.0.1:70/", "http://127.0.0.1:7000/u/K/g/-"},
      {"tcp://127.0.0.1:7001", "http://127.0.0.1:7000/u/K/g/-"},
      {"mmsh://127.0.0.1/x", "http://127.0.0.1:7000/u/K/g/-"},
      {"/etc/passwd", "http://127.0.0.1:7000/u/K/g/-"},
      {"http ://host/a", "http://127.0.0.1:7000/u/K/g/-"},
      {"edl://%20%rtsp://127.0.0.1:554/x", "http://127.0.0.1:7000/u/K/g/-"},
      // The load itself, or an entry naming its own list ("x.pls" inside "x.pls"): libmpv
      // opens it without the load's options, so it takes them again.
      {"http://127.0.0.1:7000/u/K/g/http/h:80/r.pls",
       "http://127.0.0.1:7000/u/K/g/http/h:80/r.pls"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_entry(users, c.entry);
    ASSERT_TRUE(plan) << c.entry;
    EXPECT_EQ(plan->open_as, c.open_as) << c.entry;
    EXPECT_EQ(plan->protocols, "http,tcp,crypto") << c.entry;
    EXPECT_EQ(plan->http_proxy, "http://127.0.0.1:7000") << c.entry;
  }
  // A phone's road: its own form, the phone's rules.
  const LoadRoad phone = road("http://127.0.0.1:7000/g/http/h:80/r.m3u", "http,tcp,crypto",
                              "127.0.0.1:7000", "127.0.0.1:7000");
  EXPECT_EQ(plan_entry(phone, "http://10.0.0.5/x")->open_as,
            "http://127.0.0.1:7000/g/http/10.0.0.5:80/x");
}

TEST(ListEntries, ADirectLoadsEntryNeedsAStreamSchemeItsAllowListHolds) {
  const LoadRoad rtsp = road("rtsp://cam/x", "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https");
  EXPECT_EQ(plan_entry(rtsp, "rtsp://cam/y")->open_as, "rtsp://cam/y");
  EXPECT_EQ(plan_entry(rtsp, "http://cam/y")->open_as, "http://cam/y");
  EXPECT_EQ(plan_entry(rtsp, "rtsp://cam/y")->protocols, rtsp.protocols);
  EXPECT_FALSE(plan_entry(rtsp, "rtsp://cam/y")->http_proxy);
  EXPECT_EQ(plan_entry(rtsp, rtsp.loaded)->protocols, rtsp.protocols);  // the load itself
  for (const char* refused :
       {"tcp://cam:7001", "rtmp://cam/app", "gopher://cam/", "file:///x", "edl://x"})
    EXPECT_EQ(plan_entry(rtsp, refused)->open_as, mpv::kRefusedEntry) << refused;
  // The program's own file opens as it is, whatever libmpv makes of it.
  LoadRoad own = road("/usr/share/abertura.mp4", "");
  own.trusted = true;
  EXPECT_FALSE(plan_entry(own, "rtmp://x/y"));
}

TEST(ListEntries, TheLoadsOwnSchemeServesTheLoadAloneAsReadingItWould) {
  LoadRoad rtsp = road("rtsp://cam/x", "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https");
  LoadRoad users = road("http://127.0.0.1:7000/u/K/g/http/h:80/r.pls", "http,tcp,crypto",
                        "127.0.0.1:7000", "127.0.0.1:7000/u/K");
  for (LoadRoad* r : {&rtsp, &users}) {
    const auto unread = plan_entry(*r, r->loaded);
    r->loaded_scheme = r == &rtsp ? "rtsp" : "http";
    const auto read = plan_entry(*r, r->loaded);
    ASSERT_TRUE(unread && read) << r->loaded;
    EXPECT_EQ(read->open_as, unread->open_as) << r->loaded;
    EXPECT_EQ(read->protocols, unread->protocols) << r->loaded;
    EXPECT_EQ(read->http_proxy, unread->http_proxy) << r->loaded;
  }
  // Any other entry is read on its own.
  for (const char* refused : {"tcp://cam:7001", "rtsp:cam/y", "file:///x"})
    EXPECT_EQ(plan_entry(rtsp, refused)->open_as, mpv::kRefusedEntry) << refused;
  EXPECT_EQ(plan_entry(users, "rtmp://h/x")->open_as, "http://127.0.0.1:7000/u/K/g/-");
}

}  // namespace
