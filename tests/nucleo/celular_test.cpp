// The GUI side of the phone link: the pairing queue, the status lines and the pushes of a
// frame, on an App built with a recording phone port.
#include "nucleo/celular.h"

#include "app_apoio.h"

namespace {

using namespace std::chrono_literals;

// A running link that records what the frame hands it.
struct RecordingLink final : nucleo::PhoneLinkPort {
  // Borrowed from the fixture, whose list is declared before the App and so outlives this link.
  std::vector<std::string>* calls;
  std::vector<connect::PhoneAudioChoice> choices;
  bool approved = false;
  // hooks() returns a reference, so the object behind it has to live as long as the link.
  reproducao::NoPhoneLink no_link;

  explicit RecordingLink(std::vector<std::string>* c) : calls(c) {}
  tl::expected<void, std::pair<uint16_t, std::string>> start_phone_link(
      nucleo::PhoneEvents, std::function<void()>) override {
    return {};
  }
  bool running() override { return true; }
  void answer_pairing_request(uint64_t id, bool allow) override {
    calls->push_back("answer " + std::to_string(id) + (allow ? " allow" : " refuse"));
  }
  std::vector<connect::PhoneAudioChoice> phone_audio_choices() override { return choices; }
  void set_playing_players(std::vector<connect::PlayingPlayer>) override {}
  void offer_text_request(std::optional<connect::TextRequest> r) override {
    // The dash records an empty offer, which tells a withdrawn text request apart from no call at
    // all.
    calls->push_back(r ? "text " + r->value : "text -");
  }
  void push_phone_state(bool forced) override { calls->push_back(forced ? "push forced" : "push"); }
  bool any_phone_approved() override { return approved; }
  reproducao::PhoneLinkHooks& hooks() override { return no_link; }
};

// The order of the members matters. They are built from top to bottom, so the clock is in place
// before the App reads the time, and calls and link exist when the callback of t uses them. With
// link below t, its nullptr initialiser would run last and wipe the pointer the callback had
// stored.
struct PhoneFrame : ::testing::Test {
  apoio::ClockScope clock;
  std::vector<std::string> calls;
  RecordingLink* link = nullptr;
  apoio::TestApp t{[this](nucleo::Services& s) {
    auto l = std::make_unique<RecordingLink>(&calls);
    // Taken before the move, because from then on the services own the link and this pointer is
    // just a way to look at it.
    link = l.get();
    s.phone = std::move(l);
  }};
  nucleo::App& app() { return *t.app; }
  // Only queues the event; it takes effect in the next process_remote_commands.
  void event(connect::PhoneEvent e) { app().phone.phone_events.push(std::move(e)); }
  // Returns the pushes recorded since the list was last emptied, then drops everything in it,
  // answers and text offers included, so that the next check sees just what follows.
  std::vector<std::string> pushes() {
    std::vector<std::string> out;
    for (auto& c : calls)
      if (c.rfind("push", 0) == 0) out.push_back(c);
    calls.clear();
    return out;
  }
};

TEST_F(PhoneFrame, PairingQueue) {
  event(connect::PairingRequested{"Ana", 7});
  // Same connection id as Ana, so it must neither add an entry nor rename the first one. The
  // withdrawal of 99 below matches no request and changes nothing.
  event(connect::PairingRequested{"Outro nome", 7});
  event(connect::PairingRequested{"Bia", 8});
  event(connect::PairingWithdrawn{99});
  nucleo::process_remote_commands(app());
  auto& q = app().phone.pairing_requests;
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].phone_name, "Ana");
  EXPECT_EQ(q[1].connection_id, 8u);
  // Three matches the number of PairingRequested events, not the two entries that were kept.
  EXPECT_EQ(t.gui->attention_requests, 3);

  event(connect::PairingWithdrawn{7});
  nucleo::process_remote_commands(app());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].connection_id, 8u);
  // The limit is one minute and counts as expired when reached: Bia's request is still there at 59
  // s and gone at 60 s.
  clock.advance(59s);
  nucleo::process_remote_commands(app());
  EXPECT_EQ(q.size(), 1u);
  clock.advance(1s);
  nucleo::process_remote_commands(app());
  EXPECT_TRUE(q.empty());

  event(connect::PairingRequested{"Caio", 9});
  nucleo::process_remote_commands(app());
  calls.clear();
  nucleo::answer_shown_pairing_request(app(), 9, true);
  nucleo::answer_shown_pairing_request(app(), 9, false);  // queue empty: nothing
  EXPECT_EQ(calls, std::vector<std::string>{"answer 9 allow"});
  EXPECT_TRUE(q.empty());
}

TEST_F(PhoneFrame, WindowShowsTheFirstRequestAndAnswersOnlyIt) {
  event(connect::PairingRequested{"Ana", 1, "10.0.0.5"});
  event(connect::PairingRequested{"Ana", 2, "10.0.0.66"});
  nucleo::process_remote_commands(app());
  auto view = nucleo::pairing_window_view(app());
  ASSERT_TRUE(view.request);
  EXPECT_EQ(view.request->address, "10.0.0.5");
  calls.clear();
  // An answer meant for a request that is no longer first does nothing.
  nucleo::answer_shown_pairing_request(app(), 2, true);
  EXPECT_TRUE(calls.empty());
  event(connect::PairingWithdrawn{1});
  nucleo::process_remote_commands(app());
  // The same name from another address takes the window anew, shown with its address.
  view = nucleo::pairing_window_view(app());
  ASSERT_TRUE(view.request);
  EXPECT_EQ(view.request->address, "10.0.0.66");
  calls.clear();
  nucleo::answer_shown_pairing_request(app(), 2, false);
  EXPECT_EQ(calls, std::vector<std::string>{"answer 2 refuse"});
}

TEST_F(PhoneFrame, PushPaceAndStatusLine) {
  // Whatever the first frame pushes is thrown away, so the checks below start from an empty list.
  nucleo::process_remote_commands(app());
  pushes();
  // Pairing events alone keep the normal pace.
  event(connect::PairingRequested{"Ana", 1});
  nucleo::process_remote_commands(app());
  EXPECT_TRUE(pushes().empty());
  // The frame before this came with the clock still at its start and pushed nothing; 500 ms later
  // the regular, unforced push is due.
  clock.advance(500ms);
  nucleo::process_remote_commands(app());
  EXPECT_EQ(pushes(), std::vector<std::string>{"push"});
  // Any phone message, of any type, pushes at once and forced.
  event(connect::PhoneMessage{"whatever", nlohmann::json::object()});
  nucleo::process_remote_commands(app());
  EXPECT_EQ(pushes(), std::vector<std::string>{"push forced"});
  // The clock has not moved since the last push, so this one comes from the connection and not
  // from the pace.
  event(connect::PhoneConnected{"Ana"});
  nucleo::process_remote_commands(app());
  EXPECT_EQ(pushes(), std::vector<std::string>{"push forced"});
  ASSERT_TRUE(app().ui.status_line);
  EXPECT_EQ(app().ui.status_line->text, "Quorv Connect: Ana conectado");
}

TEST_F(PhoneFrame, TextRequestFollowsTheSearchPage) {
  app().ui.current_page = nucleo::Page::Search;
  app().ui.library_search_text = "amor";
  nucleo::process_remote_commands(app());
  // Opening a title's details withdraws the offer, although the page and the search text stay as
  // they were.
  app().library.details_key = std::make_pair(std::string("F"), uint8_t{0});
  nucleo::process_remote_commands(app());
  std::vector<std::string> texts;
  for (auto& c : calls)
    if (c.rfind("text", 0) == 0) texts.push_back(c);
  EXPECT_EQ(texts, (std::vector<std::string>{"text amor", "text -"}));
}

TEST(PhoneAudioStatus, Lines) {
  using C = connect::PhoneAudioChoice;
  // The third value says what the phone plays: "0" is the left screen, "1" the right and "both"
  // the two. A phone with "none" is left out, and when nobody listens there is no line at all.
  const std::vector<C> two = {{"a", "Ana", "0"}, {"b", "Bia", "none"}};
  EXPECT_EQ(nucleo::phone_audio_status(two, true), "Ana ouvindo a tela da esquerda no celular");
  // With false there are no sides to tell apart, so the same choice is worded without a screen.
  EXPECT_EQ(nucleo::phone_audio_status(two, false), "Ana ouvindo o som no celular");
  EXPECT_EQ(nucleo::phone_audio_status({{"a", "Ana", "1"}, {"b", "Bia", "both"}}, true),
            "Ana ouvindo a tela da direita no celular, Bia ouvindo as duas telas no celular");
  EXPECT_EQ(nucleo::phone_audio_status({{"b", "Bia", "none"}}, true), std::nullopt);
}

}  // namespace
