// The phone link's pieces without its threads: routing, the accept value, the port and id
// rules, the state push and its throttle, the welcome, pairing answers and the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include "apoio/apoio.h"
#include "connect/ligacao.h"
#include "plataforma/rede.h"
#include "plataforma/relogio.h"

using namespace connect;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Fills the caller's array with the two ends of a connected socket pair and leaves it untouched on
// failure. Nothing here closes them: the calling test owns both descriptors.
bool make_pair(int (&sv)[2]) {
  auto p = plataforma::socket_pair();
  if (!p) return false;
  sv[0] = p->first;
  sv[1] = p->second;
  return true;
}

TEST(LinkRoute, Table) {
  // Ends after its last header line, so each case that uses it adds one more "\r\n" to make the
  // blank line that closes the head.
  const std::string up = "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n";
  struct Case {
    // Near misses sit beside the real routes: "/infox" is not "/info", yet with upgrade headers it
    // becomes a session, while "/hls" stays Hls even with them. Header names and the word
    // "websocket" match in either letter case, but the method does not: "options" is no preflight.
    // An Upgrade value with more than the one word, or a missing key, gives NotFound.
    std::string head;
    // When false, even "/info" and OPTIONS, which need no other header, answer NotFound.
    bool peer_ok;
    LinkRoute want;
  } cases[] = {
      {"GET /info HTTP/1.1\r\n\r\n", true, LinkRoute::Info},
      {"GET /info?x=1 HTTP/1.1\r\n\r\n", true, LinkRoute::Info},
      {"GET /infox HTTP/1.1\r\n\r\n", true, LinkRoute::NotFound},
      {"GET /infox HTTP/1.1\r\n" + up + "\r\n", true, LinkRoute::Upgrade},
      {"GET /hls HTTP/1.1\r\n\r\n", true, LinkRoute::Hls},
      {"GET /hls?u=x HTTP/1.1\r\n" + up + "\r\n", true, LinkRoute::Hls},
      {"OPTIONS /anything HTTP/1.1\r\n\r\n", true, LinkRoute::Preflight},
      {"options /info HTTP/1.1\r\n\r\n", true, LinkRoute::NotFound},
      {"GET / HTTP/1.1\r\n" + up + "\r\n", true, LinkRoute::Upgrade},
      {"GET\r\nupgrade: WebSocket\r\nsec-websocket-key: k\r\n\r\n", true, LinkRoute::Upgrade},
      {"GET / HTTP/1.1\r\nUpgrade: websocket, foo\r\nSec-WebSocket-Key: k\r\n\r\n", true,
       LinkRoute::NotFound},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true, LinkRoute::NotFound},
      {"POST / HTTP/1.1\r\n" + up + "\r\n", true, LinkRoute::NotFound},
      // The local-server rules come before any route.
      {"GET /info HTTP/1.1\r\n\r\n", false, LinkRoute::NotFound},
      {"OPTIONS / HTTP/1.1\r\n\r\n", false, LinkRoute::NotFound},
      {"GET /info HTTP/1.1\r\nHost: evil.example:8999\r\n\r\n", true, LinkRoute::NotFound},
      {"GET /info HTTP/1.1\r\nHost: 192.168.0.9:8999\r\n\r\n", true, LinkRoute::Info},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8999\r\nOrigin: http://evil.example\r\n" + up + "\r\n",
       true, LinkRoute::NotFound},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8999\r\nOrigin: http://127.0.0.1:8999\r\n" + up + "\r\n",
       true, LinkRoute::Upgrade},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_phone_link_request(c.head, c.peer_ok, "sala"), c.want) << c.head;
}

TEST(LinkHttp, FixedRepliesAndAcceptVector) {
  // The exact lengths make an edit that adds or drops a byte in either fixed reply show up here.
  EXPECT_EQ(kPreflightReply.size(), 155u);
  EXPECT_EQ(kNotFoundReply.size(), 64u);
  // The sample key and answer of the WebSocket standard: the SHA-1 of the key plus a fixed GUID,
  // in base64.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Spaces around the key must go before hashing. Left in, they would change the whole digest and
  // the phone would refuse the handshake.
  EXPECT_EQ(websocket_accept("  dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The head ends at its blank line: what follows is the session's first frame, never the
// head's; a block of exactly 8192 bytes is served, one byte more is not.
TEST(LinkHttp, HeadScanTable) {
  // The start is 23 bytes and the closing "\r\n\r\n" 4, so with a limit of 8192 the filler is 8165
  // letters and the head lands exactly on the limit.
  std::string big = "GET /info HTTP/1.1\r\nX: ";
  big += std::string(kMaxHeaderBytes - big.size() - 4, 'a') + "\r\n\r\n";
  // Takes off the 4 closing bytes, adds one letter and closes the head again: 8193 bytes.
  const std::string too_big = big.substr(0, big.size() - 4) + "b\r\n\r\n";
  using S = base::HeadScan::State;
  const struct {
    // The case with a frame behind the head gives its length, 20, by hand: 18 bytes of head and 2
    // of frame. Without it the string would stop at the zero byte and lose part of the frame.
    std::string in;
    // A head without its blank line is NeedMore while there is still room. With 8192 bytes read
    // and no blank line it is Dropped, since no further byte could make it acceptable.
    S state;
    // Compared for Whole alone; the zeros in the other rows are fillers.
    size_t length;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", S::Whole, 18},
      {std::string("GET / HTTP/1.1\r\n\r\n\x81\x00", 20), S::Whole, 18},  // a frame follows
      {"GET / HTTP/1.1\r\nHost: a\r\n", S::NeedMore, 0},
      {"GET / HTTP/1.1\r\n\r", S::NeedMore, 0},
      {big, S::Whole, kMaxHeaderBytes},
      {too_big, S::Dropped, 0},
      {std::string(kMaxHeaderBytes, 'a'), S::Dropped, 0},
  };
  for (const auto& c : cases) {
    auto scan = scan_phone_link_head(c.in);
    // The first 40 bytes name the case without printing 8 KiB of filler on a failure.
    EXPECT_EQ(scan.state, c.state) << c.in.substr(0, 40);
    if (c.state == S::Whole) {
      EXPECT_EQ(scan.length, c.length) << c.in.substr(0, 40);
    }
  }
}

// Text that is not wholly a number from 0 to 65535 gives the default, 8999. A leading "+" is
// accepted but spaces are not, and 65536 falls back instead of wrapping to 0. "0" is a valid value
// and is returned as it stands.
TEST(LinkStartup, PortTable) {
  struct Case {
    // Empty optional means the setting is absent, which is a different input from an empty text,
    // though both end at 8999.
    std::optional<std::string> text;
    uint16_t want;
  } cases[] = {{"+9000", 9000}, {"9000", 9000},   {" 9000", 8999},      {"9000 ", 8999},
               {"-9000", 8999}, {"65535", 65535}, {"65536", 8999},      {"", 8999},
               {"abc", 8999},   {"+", 8999},      {std::nullopt, 8999}, {"0", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_phone_link_port(c.text), c.want) << c.text.value_or("<unset>");
}

TEST(LinkStartup, TvIdFile) {
  // Must be in place before the first read_or_create_tv_id call, which finds its file in this
  // folder.
  apoio::DataFolderScope scope;
  const auto file = scope.data_folder() / "connect-id.txt";
  std::filesystem::create_directories(scope.data_folder());
  apoio::write_all(file, "  sala \n");
  EXPECT_EQ(read_or_create_tv_id(), "sala");
  EXPECT_EQ(apoio::read_all(file), "  sala \n");  // not rewritten

  // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A file holding nothing but white space counts as having no id, so a new one is made and
  // stored, this time without a line end.
  apoio::write_all(file, " \n");
  const std::string made = read_or_create_tv_id();
  EXPECT_TRUE(std::regex_match(made, uuid)) << made;
  EXPECT_EQ(apoio::read_all(file), made);
  std::filesystem::remove(file);
  // With the file gone a fresh id appears, which shows that the file is what keeps the id and that
  // no copy in memory stands in for it.
  const std::string again = read_or_create_tv_id();
  EXPECT_TRUE(std::regex_match(again, uuid)) << again;
  EXPECT_NE(again, made);
  // One draw could match by luck: a variant digit left fully random would still be 8, 9, a or b
  // one time in four. Fifty draws make such a slip show.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(new_tv_id(), uuid));
}

TEST(LinkStartup, DeviceNameAndAddressCache) {
  {
    apoio::EnvScope env{{"COMPUTERNAME", "  Sala  "}};
    EXPECT_EQ(tv_device_name(), "Quorvex - Sala");
  }
  {
    // A blank computer name leads to a fallback that may differ between machines, so the test
    // checks the prefix and that the blanks were not used as the name.
    apoio::EnvScope env{{"COMPUTERNAME", "   "}};
    EXPECT_EQ(tv_device_name().rfind("Quorvex - ", 0), 0u);
    EXPECT_NE(tv_device_name(), "Quorvex -    ");
  }
  // The test clock moves only when told to, so the age of the cached address is exact and no real
  // waiting is needed.
  plataforma::set_test_clock(uint64_t{1'000'000'000'000});
  int probes = 0;
  // Counts its calls, which is how the test tells a cached "none" from a new failed probe.
  auto failing = [&]() -> std::optional<std::string> {
    ++probes;
    return std::nullopt;
  };
  // The first call probes (whatever an earlier test cached is 10 s old by then).
  plataforma::advance_test_clock(3600s);
  EXPECT_EQ(cached_lan_ipv4(failing), std::nullopt);
  plataforma::advance_test_clock(9s);
  EXPECT_EQ(cached_lan_ipv4(failing), std::nullopt);  // "none" is cached too
  EXPECT_EQ(probes, 1);
  plataforma::advance_test_clock(1s);
  // The age is now 9 + 1 = 10 s, at which the cached answer no longer holds. The different probe
  // passed here shows that it was really called.
  EXPECT_EQ(cached_lan_ipv4([] { return std::optional<std::string>("10.0.0.5"); }), "10.0.0.5");
  // The clock override outlives the test body, so it is taken back for the tests that follow.
  plataforma::set_test_clock(std::nullopt);
}

TEST(LinkSession, JsonCidAndName) {
  // Nesting is limited to 64 levels: 64 pass and 65 fail. Without a limit, deeply nested input
  // such as these 200,000 brackets could exhaust the stack of a recursive parser.
  EXPECT_FALSE(parse_phone_json(std::string(200'000, '[')));
  EXPECT_TRUE(parse_phone_json(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(parse_phone_json(std::string(65, '[') + std::string(65, ']')));
  // Brackets inside a string are text, so they must not count towards the depth.
  EXPECT_TRUE(parse_phone_json(
      R"({"t":"x","s":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
  EXPECT_FALSE(parse_phone_json("{nope"));
  // A bare number is accepted here, so callers can't assume that a parsed message is an object.
  EXPECT_EQ(*parse_phone_json("7"), json(7));

  // An id needs something other than spaces, at most 256 bytes and no control characters. The
  // paired phones file holds one phone per line, so an id with a line break could pass for a
  // second entry there.
  struct Cid {
    std::string cid;
    bool usable;
  } cids[] = {{"abc", true},
              {" abc ", true},
              {"   ", false},
              {"", false},
              {"x\nVICTIM", false},
              {"x\x7f", false},
              {std::string(256, 'c'), true},
              {std::string(257, 'c'), false}};
  for (const auto& c : cids) EXPECT_EQ(usable_cid(c.cid), c.usable) << c.cid;

  // Names are cut to 40 characters, so the 50 letters lose 10.
  EXPECT_EQ(phone_name_from(json{{"name", std::string(50, 'n')}}), std::string(40, 'n'));
  std::string accented;
  // Each "é" takes two bytes in UTF-8, so 45 of them are 90 bytes and the expected 40 are 80.
  // Cutting at 40 bytes would leave just 20. The leading spaces go before the cut; otherwise they
  // would use up two of the 40 places.
  for (int i = 0; i < 45; ++i) accented += "é";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "é";
  EXPECT_EQ(phone_name_from(json{{"name", "  " + accented}}), forty);
  EXPECT_EQ(phone_name_from(json{{"name", "   "}}), "Celular");
  EXPECT_EQ(phone_name_from(json{{"name", 5}}), "Celular");
  EXPECT_EQ(phone_name_from(json::object()), "Celular");
}

// A state with phones registered by hand; their queues are read back after closing.
struct LinkFixture : ::testing::Test {
  // Declared before the state, which is built with it and posts to it: members are built in this
  // order and destroyed in reverse.
  PhoneEvents events;
  LinkRef state = make_phone_link_state(events, nullptr, "tv-1", {}, 8999);

  // Runs after the members above are built, so the state itself is made before the clock is fixed;
  // the phones are added after it.
  void SetUp() override { plataforma::set_test_clock(uint64_t{2'000'000'000'000'000'000}); }
  void TearDown() override { plataforma::set_test_clock(std::nullopt); }

  // Registers a phone without a socket or a session thread. The new entry is the last in the list,
  // so tests that need a socket set it through clients.back() straight afterwards.
  uint64_t add_phone(bool approved, std::optional<std::string> cid = std::nullopt,
                     std::string name = "Celular", const char* peer = "10.0.0.9") {
    PhoneClient c;
    c.peer = *plataforma::parse_ip(peer);
    c.unapproved_until = plataforma::monotonic_now() + kUnapprovedLifetime;
    c.frames = std::make_shared<FrameQueue>();
    c.connection_id = state->next_connection_id.fetch_add(1);
    c.approved = approved;
    c.cid = std::move(cid);
    c.name = std::move(name);
    // The list gets a copy, but the frame queue is held by a shared pointer, so what is sent to
    // the listed phone lands in this same queue.
    state->clients.push_back(c);
    return c.connection_id;
  }
  // The texts queued to a phone so far (its queue is then closed).
  std::vector<std::string> sent_to(uint64_t id) {
    std::shared_ptr<FrameQueue> q;
    for (auto& c : state->clients)
      if (c.connection_id == id) q = c.frames;
    // Closing first lets the loop below take what is already queued and then end, where an open
    // queue could keep it waiting.
    q->close();
    std::vector<std::string> out;
    while (auto f = q->pop()) {
      WsPartial partial;
      size_t pos = 0;
      auto m = read_ws_message(
          [&](char* into, size_t n) {
            // A read past the end of the frame fails whole, so a truncated frame shows up as "<bad
            // frame>" and the position never passes the size.
            if ((*f)->size() - pos < n) return false;
            std::memcpy(into, (*f)->data() + pos, n);
            pos += n;
            return true;
          },
          partial);
      out.push_back(m ? m->data : "<bad frame>");
    }
    return out;
  }
  // Takes the events out as it reads them, so a second call returns just those posted since the
  // first.
  std::vector<PhoneEvent> events_now() {
    std::vector<PhoneEvent> out;
    while (auto e = events.try_pop()) out.push_back(*e);
    return out;
  }
};

TEST_F(LinkFixture, DefaultStateIsByteExact) {
  EXPECT_EQ(
      json_text(build_phone_state(*state)),
      R"({"active":0,"mode":"idle","multi":false,"phoneAudio":[],"playing":false,"screens":[],"t":"state","tvAudio":"0"})");
  store_tv_state(*state, json::array({1}));  // not an object: the default again
  EXPECT_EQ(build_phone_state(*state)["mode"], "idle");
  state->phone_audio.push_back({"c1", "Ana", "1"});
  EXPECT_TRUE(any_phone_takes_audio(*state));
  EXPECT_EQ(json_text(build_phone_state(*state)["phoneAudio"]),
            R"([{"cid":"c1","name":"Ana","src":"1"}])");
  // The entry stays in the list; "none" as its source is enough for it to stop counting as taking
  // sound.
  state->phone_audio[0].src = "none";
  EXPECT_FALSE(any_phone_takes_audio(*state));
}

// Five of the pushes below carry a reason to be sent or held, and four texts must come out: the
// first state, its forced repeat, "pos" 1 and "pos" 2.
TEST_F(LinkFixture, PushThrottle) {
  const uint64_t phone = add_phone(true);
  const uint64_t stranger = add_phone(false);
  // Without "vod": an unchanged state goes out once, however long it waits; forced always.
  store_tv_state(*state, json{{"t", "state"}, {"mode", "live"}});
  broadcast_phone_state(*state, false);
  plataforma::advance_test_clock(10s);
  broadcast_phone_state(*state, false);
  broadcast_phone_state(*state, true);
  // With "vod": a change of "pos" alone waits for 5 s.
  store_tv_state(*state, json{{"t", "state"}, {"vod", {{"pos", 1}, {"key", "F"}}}});
  // Goes out at once, although no time has passed since the last push, because more than "pos"
  // differs from the state sent before.
  broadcast_phone_state(*state, false);
  store_tv_state(*state, json{{"t", "state"}, {"vod", {{"pos", 2}, {"key", "F"}}}});
  plataforma::advance_test_clock(4s);
  // Only "pos" changed and 4 s have passed, so this is held. The next push, at 4 + 1 = 5 s,
  // carries it.
  broadcast_phone_state(*state, false);
  plataforma::advance_test_clock(1s);
  broadcast_phone_state(*state, false);
  auto sent = sent_to(phone);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(json::parse(sent[0])["mode"], "live");
  EXPECT_EQ(sent[1], sent[0]);  // the forced push
  EXPECT_EQ(json::parse(sent[2])["vod"]["pos"], 1);
  EXPECT_EQ(json::parse(sent[3])["vod"]["pos"], 2);
  EXPECT_TRUE(sent_to(stranger).empty());
  // The comparison text leaves out "pos" inside "vod", so states that differ there alone look
  // equal. A "vod" that isn't an object is kept as it is.
  EXPECT_EQ(phone_state_fingerprint(json{{"vod", {{"pos", 9}, {"k", 1}}}}), R"({"vod":{"k":1}})");
  EXPECT_EQ(phone_state_fingerprint(json{{"vod", 3}}), R"({"vod":3})");
}

TEST_F(LinkFixture, WelcomeOrder) {
  const uint64_t other = add_phone(true);
  // Still unapproved when the text request opens, so the request can reach this phone only through
  // its welcome.
  const uint64_t id = add_phone(false, "c9", "Bia");
  offer_text_request(*state, TextRequest{"Buscar filmes e séries", "amor"});
  welcome_phone(*state, id, "Bia");
  auto sent = sent_to(id);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(json::parse(sent[0])["t"], "welcome");
  EXPECT_EQ(json::parse(sent[0])["tv"]["id"], "tv-1");
  EXPECT_EQ(json::parse(sent[1])["t"], "state");
  EXPECT_EQ(sent[2], R"({"hint":"Buscar filmes e séries","t":"textRequest","value":"amor"})");
  // The other phone heard the opening of the request only.
  EXPECT_EQ(sent_to(other), std::vector<std::string>{sent[2]});
  auto ev = events_now();
  // The phone added by hand posted nothing; the single event comes from the welcome.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<PhoneConnected>(ev[0]).name, "Bia");
}

TEST_F(LinkFixture, TextRequestMessagesOnlyOnTransitions) {
  const uint64_t phone = add_phone(true);
  offer_text_request(*state, TextRequest{"h", "a"});
  // A new value for a request already open is stored without a message, and the second closing
  // below finds nothing open. Four calls therefore give two messages.
  offer_text_request(*state, TextRequest{"h", "ab"});
  EXPECT_EQ(state->text_request->value, "ab");
  offer_text_request(*state, std::nullopt);
  offer_text_request(*state, std::nullopt);
  EXPECT_EQ(sent_to(phone),
            (std::vector<std::string>{R"({"hint":"h","t":"textRequest","value":"a"})",
                                      R"({"t":"textDone"})"}));
}

TEST_F(LinkFixture, PairingAnswers) {
  apoio::DataFolderScope scope;
  std::filesystem::create_directories(scope.data_folder());
  std::vector<uint64_t> ids;
  for (const char* cid : {"a", "b", "c"}) {
    ids.push_back(add_phone(false, cid, std::string("P") + cid));
    // A request is waiting while its connection id is in this map; the time stored with it is what
    // the clock pass measures from.
    state->pending_pairings[ids.back()] = plataforma::monotonic_now();
  }
  for (uint64_t id : ids) answer_pairing_request(*state, id, true);
  answer_pairing_request(*state, ids[0], true);  // a second answer does nothing
  const auto file = scope.data_folder() / "connect-celulares.txt";
  // One line per phone in the order of approval: id, tab, address. No line end follows the last
  // entry.
  EXPECT_EQ(apoio::read_all(file), "a\t10.0.0.9\nb\t10.0.0.9\nc\t10.0.0.9");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask leaves out the file type bits. What remains must let the owner alone read and write
  // the list.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sent_to(ids[0]).size(), 2u);  // welcome and state, once
  EXPECT_EQ(events_now().size(), 3u);

  // Refused: "denied", and nothing more on a repeat; no cid, no answer at all.
  const uint64_t refused = add_phone(false, "d");
  state->pending_pairings[refused] = plataforma::monotonic_now();
  answer_pairing_request(*state, refused, false);
  answer_pairing_request(*state, refused, false);
  const uint64_t anonymous = add_phone(false);
  state->pending_pairings[anonymous] = plataforma::monotonic_now();
  // Approved, yet with no cid there is nothing to remember the phone by: it gets no message, and
  // the paired set stays at three.
  answer_pairing_request(*state, anonymous, true);
  EXPECT_EQ(sent_to(refused), std::vector<std::string>{R"({"t":"denied"})"});
  EXPECT_TRUE(sent_to(anonymous).empty());
  EXPECT_EQ(state->paired_ids.size(), 3u);
}

TEST_F(LinkFixture, EachPhoneSeesOnlyItsOwnIdInTheSoundChoices) {
  const uint64_t ana = add_phone(true, "c-ana", "Ana");
  const uint64_t bia = add_phone(true, "c-bia", "Bia");
  // A second connection with the same cid. It must see that id as well, so the view goes by cid
  // and not by connection.
  const uint64_t ana_again = add_phone(true, "c-ana", "Ana");
  state->phone_audio = {{"c-ana", "Ana", "0"}, {"c-bia", "Bia", "1"}};
  broadcast_phone_state(*state, true);
  // Adds a second text for this phone alone, so a single send is held to the same hiding rule as
  // the broadcast.
  send_phone_state_to(*state, bia);
  // Another phone's entry keeps its place, name and source and loses just its cid.
  const json ana_view = json::parse(R"([{"cid":"c-ana","name":"Ana","src":"0"},)"
                                    R"({"cid":"","name":"Bia","src":"1"}])");
  const json bia_view = json::parse(R"([{"cid":"","name":"Ana","src":"0"},)"
                                    R"({"cid":"c-bia","name":"Bia","src":"1"}])");
  for (uint64_t id : {ana, ana_again}) {
    auto sent = sent_to(id);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0])["phoneAudio"], ana_view);
  }
  auto sent = sent_to(bia);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& text : sent) EXPECT_EQ(json::parse(text)["phoneAudio"], bia_view);
  // A viewer without a cid owns no entry, so the id is blanked here too.
  EXPECT_EQ(phone_state_view(json{{"phoneAudio", {{{"cid", "x"}}}}}, std::nullopt)["phoneAudio"],
            json::parse(R"([{"cid":""}])"));
}

TEST_F(LinkFixture, ClockClosesUnapprovedSessionsPastTheirTime) {
  // In each pair the first end plays the link's socket and the second the phone's.
  int idle[2], kept[2];
  ASSERT_TRUE(make_pair(idle));
  ASSERT_TRUE(make_pair(kept));
  add_phone(false);
  state->clients.back().socket = idle[0];
  add_phone(true, "ok");
  state->clients.back().socket = kept[0];
  plataforma::advance_test_clock(kUnapprovedLifetime - 1s);
  phone_link_clock_pass(*state);
  // Without a read timeout the check on a connection that is still open would block for good. With
  // it the read gives -1 after 100 ms, while a connection that was shut down gives 0 at once.
  plataforma::set_socket_timeouts(idle[1], 100ms, 0ms);
  char c;
  EXPECT_EQ(::read(idle[1], &c, 1), -1);  // still open: the read times out
  plataforma::advance_test_clock(1s);
  phone_link_clock_pass(*state);
  EXPECT_EQ(::read(idle[1], &c, 1), 0);  // shut down
  plataforma::set_socket_timeouts(kept[1], 100ms, 0ms);
  EXPECT_EQ(::read(kept[1], &c, 1), -1);  // the approved one stays
  // The clock pass shuts a socket down but leaves its descriptor open, so the test closes all four
  // itself.
  for (int fd : {idle[0], idle[1], kept[0], kept[1]}) ::close(fd);
}

TEST_F(LinkFixture, ClockTimesOutAt60Seconds) {
  const uint64_t id = add_phone(false, "z");
  state->pending_pairings[id] = plataforma::monotonic_now();
  plataforma::advance_test_clock(59s);
  phone_link_clock_pass(*state);
  EXPECT_EQ(state->pending_pairings.count(id), 1u);
  // 59 + 1 = 60 s: the limit itself already counts as too late.
  plataforma::advance_test_clock(1s);
  phone_link_clock_pass(*state);
  EXPECT_EQ(state->pending_pairings.count(id), 0u);
  auto ev = events_now();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<PairingWithdrawn>(ev[0]).connection_id, id);
  EXPECT_EQ(sent_to(id), std::vector<std::string>{R"({"t":"denied"})"});
  // Not the running instance: its close waits for the clock.
  EXPECT_EQ(state->deferred_closes.size(), 1u);
}

TEST_F(LinkFixture, PosOnlyWithASoundTakerAndAStreamTime) {
  const uint64_t phone = add_phone(true, "c");
  std::optional<int64_t> time;
  // Captures the variable by reference, so the assignment further down changes what the next clock
  // pass sees.
  state->stream_time = [&](const PlayingPlayer&) { return time; };
  state->core_playing = [](const PlayingPlayer&) { return true; };
  // The second value of each player comes out as "idx" in the message.
  set_playing_players(*state, {PlayingPlayer{nullptr, 0, 1}, PlayingPlayer{nullptr, 1, 0}});
  phone_link_clock_pass(*state);  // nobody takes sound
  state->phone_audio.push_back({"c", "P", "both"});
  phone_link_clock_pass(*state);  // no stream time
  time = 61'000;
  phone_link_clock_pass(*state);
  auto sent = sent_to(phone);
  // Of three passes one sends: the first lacks a phone taking sound and the second a stream time.
  ASSERT_EQ(sent.size(), 1u);
  json pos = json::parse(sent[0]);
  EXPECT_EQ(pos["t"], "pos");
  EXPECT_EQ(json_text(pos["screens"]),
            R"([{"idx":0,"playing":true,"st":61000},{"idx":1,"playing":true,"st":61000}])");
}

TEST_F(LinkFixture, SendToAGoneConnectionAndForgetting) {
  send_to_phone(*state, 999, "x");  // nothing to find, nothing happens
  apoio::DataFolderScope scope;
  std::filesystem::create_directories(scope.data_folder());
  apoio::write_all(scope.data_folder() / "connect-celulares.txt", "a");
  // The pairing is held in memory and on disk, and forgetting must clear both; a file left behind
  // would still name the phone.
  state->paired_ids = {"a"};
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  add_phone(true, "a");
  state->clients.back().socket = sv[0];
  forget_paired_phones(*state);
  EXPECT_TRUE(state->paired_ids.empty());
  EXPECT_FALSE(std::filesystem::exists(scope.data_folder() / "connect-celulares.txt"));
  char c;
  EXPECT_EQ(::read(sv[1], &c, 1), 0);  // shut down
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(LinkOff, AccessorsFallBack) {
  // Stops the test if a link is running, since the fallback values below hold only without one.
  ASSERT_EQ(active_phone_link(), nullptr);
  auto& hooks = phone_link_hooks();
  EXPECT_FALSE(hooks.phone_link_active());
  EXPECT_FALSE(hooks.relay_active());
  EXPECT_EQ(hooks.tv_audio_state(), "0");
  // With no link there is nowhere to keep the choice, so the call is ignored and the reading stays
  // "0".
  hooks.set_tv_audio_state("1");
  EXPECT_EQ(hooks.tv_audio_state(), "0");
  EXPECT_FALSE(hooks.any_phone_takes_audio());
}

}  // namespace

namespace {

// The relay serves loopback, a peer with an approved phone, and that peer for 10 minutes
// after its session ends; nobody else.
TEST(RelayPeers, LoopbackApprovedAndRecentlyApproved) {
  PhoneEvents events;
  LinkRef state = make_phone_link_state(events, nullptr, "tv-1", {}, 8999);
  // One fixed moment is passed to every check, so the 10 minutes are tested by adding to it and
  // not by waiting.
  const auto now = Clock::now();
  const auto loopback = *plataforma::parse_ip("127.0.0.1");
  const auto phone = *plataforma::parse_ip("192.168.0.7");
  const auto other = *plataforma::parse_ip("192.168.0.8");
  EXPECT_TRUE(relay_peer_allowed(*state, loopback, now));
  EXPECT_FALSE(relay_peer_allowed(*state, phone, now));
  {
    std::lock_guard lock(state->clients_mutex);
    PhoneClient c;
    c.peer = phone;
    state->clients.push_back(c);
  }
  EXPECT_FALSE(relay_peer_allowed(*state, phone, now)) << "not approved yet";
  {
    std::lock_guard lock(state->clients_mutex);
    state->clients.back().approved = true;
  }
  EXPECT_TRUE(relay_peer_allowed(*state, phone, now));
  EXPECT_FALSE(relay_peer_allowed(*state, other, now));
  {
    std::lock_guard lock(state->clients_mutex);
    // With no client left, a later approval can come only from the note of the ended session.
    state->clients.clear();
  }
  note_approved_session_end(*state, phone, now);
  // The tenth minute is included: exactly 10 minutes is allowed and one millisecond more is not.
  EXPECT_TRUE(relay_peer_allowed(*state, phone, now + std::chrono::minutes(10)));
  EXPECT_FALSE(relay_peer_allowed(*state, phone, now + std::chrono::minutes(10) + 1ms));
}

// Every status the link answers with gets its own phrase: a redirect is "Found".
TEST(PhoneLinkHead, StatusLines) {
  // Each expected line includes its "\r\n", so a longer phrase that merely begins the same way
  // would fail.
  const std::pair<int, std::string_view> cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {302, "HTTP/1.1 302 Found\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {502, "HTTP/1.1 502 Bad Gateway\r\n"},
  };
  for (const auto& [status, line] : cases)
    EXPECT_TRUE(phone_link_response_head(status, "text/plain", 0, std::nullopt).starts_with(line))
        << status;
}

}  // namespace
