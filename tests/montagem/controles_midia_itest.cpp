// The desktop media controls over MPRIS on a private session bus (a dbus-daemon of the
// test's own): what the desktop reads and is told, the requests it sends back through the
// frame, the name taken by a second instance, and a program without a bus.
#include "nucleo/app_apoio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "montagem/servicos.h"
#include "plataforma/controles_midia.h"

using namespace nucleo;
using namespace std::chrono_literals;
using apoio::EnvScope;

namespace {

constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
using Metadata = std::map<std::string, sdbus::Variant>;

// A session bus for the test: started on its own address, stopped at the end.
class SessionBus {
 public:
  // The daemon prints its address first and its process id second, so the two reads below depend
  // on that order. With --fork the launched command ends while the daemon lives on, which lets
  // pclose return. If nothing is printed, the address stays empty and the id zero, and up()
  // reports false.
  SessionBus() {
    FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!p) return;
    char line[512];
    if (std::fgets(line, sizeof line, p)) address_ = line;
    if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    ::pclose(p);
    while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
    // Clients find the bus through this variable, so a SessionBus has to be declared before the
    // App, Desktop or session that connects to it.
    env_ = std::make_unique<EnvScope>(EnvScope::Vars{{"DBUS_SESSION_BUS_ADDRESS", address_}});
  }
  ~SessionBus() {
    env_.reset();
    stop();
  }
  // Ends the daemon: its clients see the bus go away.
  void stop() {
    // The id is cleared after the signal because the destructor calls stop() again; a second kill
    // could hit another process that had been given the same number.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = 0;
  }
  bool up() const { return !address_.empty() && pid_ > 0; }

 private:
  std::string address_;
  int pid_ = 0;
  std::unique_ptr<EnvScope> env_;
};

// The desktop's side: a proxy on the player's object, counting PropertiesChanged.
struct Desktop {
  // The proxy gets a connection of its own, so its calls cross the bus as another program's would.
  // The handler is attached before finishRegistration, which puts the subscription into effect.
  explicit Desktop(const std::string& name)
      : proxy(sdbus::createProxy(sdbus::createSessionBusConnection(), name,
                                 "/org/mpris/MediaPlayer2")) {
    proxy->uponSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .call([this](const std::string& iface, const Metadata& changed,
                     const std::vector<std::string>&) {
          // PropertiesChanged is shared by every interface of the object and names the one
          // concerned in its first argument; changes to other interfaces would spoil the counts.
          if (iface != kPlayer) return;
          // The handler runs on the connection's own thread while the test reads the list, hence
          // the lock here and in seen().
          std::lock_guard lock(m);
          signals.push_back(changed);
        });
    proxy->finishRegistration();
  }
  sdbus::Variant get(const char* property, const char* iface = kPlayer) {
    return proxy->getProperty(property).onInterface(iface);
  }
  std::string status() { return get("PlaybackStatus").get<std::string>(); }
  Metadata metadata() { return get("Metadata").get<Metadata>(); }
  void call(const char* method) { proxy->callMethod(method).onInterface(kPlayer); }
  // Signals seen so far, after the bus had time to deliver them.
  std::vector<Metadata> seen() {
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock(m);
    return signals;
  }

  std::unique_ptr<sdbus::IProxy> proxy;
  std::mutex m;
  std::vector<Metadata> signals;
};

struct MediaApp {
  explicit MediaApp(const std::string& name)
      : t([name](Services& s) {
          // The service gets the window's waker, so a request arriving from the bus can ask for a
          // frame; press() waits for exactly that wake.
          s.media = montagem::make_media_controls_service(s.gui->waker(), name);
        }) {
    t.app->autoplay_after_opening_done = true;
  }
  std::vector<std::string> frame() {
    run_frame(*t.app);
    return t.take_trace();
  }
  // Sends a request and runs the frame its wake-up asks for.
  std::vector<std::string> press(Desktop& d, const char* method) {
    // The count is read before the call, as a wake that came in between would otherwise go
    // unnoticed. The wait is bounded at 200 steps of 5 ms, about one second, after which the frame
    // runs anyway, so a request that wakes nobody still returns a trace.
    int before = *t.gui->wakes;
    d.call(method);
    for (int i = 0; i < 200 && *t.gui->wakes == before; ++i) std::this_thread::sleep_for(5ms);
    return frame();
  }
  apoio::TestApp t;
};

int toggles(const std::vector<std::string>& calls) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), "playback.toggle_pause"));
}

}  // namespace

TEST(MediaControls, ALiveChannelShowsItsNameAndCannotBePaused) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  MediaApp a("quorvex.teste1");
  ASSERT_TRUE(a.t.app->services.media->has_controls());
  auto& app = *a.t.app;
  auto channel = apoio::channel("Canal Um");
  channel.set_logo("file:///etc/passwd");
  // The playback state holds only the channel's name; the logo is set on the list entry of the
  // same name.
  catalogo::apply_channel_list(app.live.channel_lists, {channel}, false, {}, nullptr);
  app.live.live_playback = LivePlayback{};
  app.live.live_playback->channel_name = "Canal Um";
  a.frame();
  Desktop d("org.mpris.MediaPlayer2.quorvex.teste1");
  auto md = d.metadata();
  EXPECT_EQ(md["xesam:title"].get<std::string>(), "Canal Um");
  EXPECT_EQ(md["xesam:artist"].get<std::vector<std::string>>(),
            std::vector<std::string>{"Quorvex"});
  EXPECT_EQ(md["xesam:album"].get<std::string>(), "Quorvex");
  EXPECT_EQ(md.count("mpris:artUrl"), 0u) << "a file: cover is never handed to the desktop";
  EXPECT_FALSE(d.get("CanPause").get<bool>());
  EXPECT_FALSE(d.get("CanPlay").get<bool>());
  EXPECT_TRUE(d.get("CanControl").get<bool>());
  EXPECT_EQ(d.get("Identity", "org.mpris.MediaPlayer2").get<std::string>(), "Quorvex");
  // The refusal is checked in behaviour as well as in CanPause: the desktop may send the request
  // regardless, and it must not reach the player.
  EXPECT_EQ(toggles(a.press(d, "Pause")), 0);
  EXPECT_EQ(toggles(a.press(d, "PlayPause")), 0);
  EXPECT_EQ(d.status(), "Playing");
}

TEST(MediaControls, PauseAndPlayPauseDriveAnOnDemandTitle) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  MediaApp a("quorvex.teste2");
  auto& app = *a.t.app;
  // Connected before the first frame with a title, so that the signal for that change is counted
  // too.
  Desktop d("org.mpris.MediaPlayer2.quorvex.teste2");
  app.playback.current_vod = CurrentVod{};
  app.playback.current_vod->key = "Filme";
  a.frame();
  EXPECT_EQ(d.seen().size(), 1u);
  EXPECT_EQ(d.status(), "Playing");
  EXPECT_TRUE(d.get("CanPause").get<bool>());
  auto track = d.metadata()["mpris:trackid"].get<sdbus::ObjectPath>();
  EXPECT_TRUE(track.starts_with("/org/quorvex/faixa/")) << track;

  EXPECT_EQ(toggles(a.press(d, "Pause")), 1);
  // The playback service here only records the call, so the test sets the paused state itself and
  // the next frame publishes it.
  app.playback.vod_paused = true;  // what the toggle did
  a.frame();
  EXPECT_EQ(d.status(), "Paused");
  EXPECT_EQ(toggles(a.press(d, "Pause")), 0) << "already paused";
  EXPECT_EQ(toggles(a.press(d, "PlayPause")), 1) << "PlayPause on Paused plays";
  app.playback.vod_paused = false;
  a.frame();
  EXPECT_EQ(d.status(), "Playing");
  EXPECT_EQ(toggles(a.press(d, "Next")), 0);
  EXPECT_EQ(toggles(a.press(d, "PlayPause")), 1) << "PlayPause on Playing pauses";
  EXPECT_EQ(d.metadata()["mpris:trackid"].get<sdbus::ObjectPath>(), track)
      << "a pause is not a new track";

  a.frame();
  // The three are Playing at the start, Paused, and Playing again. The frames run by press() in
  // between changed nothing and added none.
  EXPECT_EQ(d.seen().size(), 3u) << "one signal per change, none for unchanged frames";
  app.playback.current_vod.reset();
  // The second frame repeats the stopped state, so the total goes from three to four, not five.
  a.frame();
  a.frame();
  auto seen = d.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back()["PlaybackStatus"].get<std::string>(), "Stopped");
  EXPECT_FALSE(seen.back()["CanPause"].get<bool>());
  EXPECT_EQ(d.metadata().size(), 1u) << "only the no-track id";
}

// Both sessions stay alive in one process, so the plain name is still owned when the second asks
// for it, and the process id in the fallback name is this test's own.
TEST(MediaControls, ASecondInstanceTakesItsOwnName) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  plataforma::MediaSession first({}, "quorvex.teste3"), second({}, "quorvex.teste3");
  EXPECT_EQ(first.bus_name(), "org.mpris.MediaPlayer2.quorvex.teste3");
  EXPECT_EQ(second.bus_name(),
            "org.mpris.MediaPlayer2.quorvex.teste3.instance" + std::to_string(::getpid()));
  EXPECT_TRUE(second.has_controls());
}

TEST(MediaControls, WithoutABusThereAreNoControls) {
  // The socket path does not exist, so connecting fails. The scope comes before the App because
  // the service connects while the App is being built.
  EnvScope env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvex-bus"}};
  MediaApp a("quorvex.teste4");
  EXPECT_FALSE(a.t.app->services.media->has_controls());
  a.t.app->playback.current_vod = CurrentVod{};
  a.frame();  // the frame runs on without them
  EXPECT_FALSE(a.t.app->services.media->next_media_key());
}

TEST(MediaControls, ABusThatGoesAwayLeavesTheProgramRunning) {
  SessionBus bus;
  ASSERT_TRUE(bus.up());
  plataforma::MediaSession session({}, "quorvex.teste5");
  ASSERT_TRUE(session.has_controls());
  // Stopped by hand while the session is still connected; the bus's destructor then finds no
  // process left to signal.
  bus.stop();
  // The bus's loop sees the disconnection at once; it used to end the process from there.
  std::this_thread::sleep_for(500ms);
  plataforma::MediaDisplay shown;
  shown.title = "Canal Um";
  EXPECT_FALSE(session.show(shown, true)) << "nothing reaches a bus that is gone";
  EXPECT_FALSE(session.next_request());
}

TEST(MediaControls, OnlyWebArtworkReachesTheDesktop) {
  const struct {
    std::optional<std::string> in;
    bool kept;
  } cases[] = {
      {"https://img.example/c.jpg", true},
      {"HTTP://img.example/c.jpg", true},
      {"file:///home/u/c.jpg", false},
      {"http:///c.jpg", false},
      {"http://", false},
      {"ftp://img.example/c.jpg", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plataforma::desktop_art_address(c.in).has_value(), c.kept) << c.in.value_or("-");
}
