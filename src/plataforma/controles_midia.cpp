/*
 * Shows the player to the desktop as an MPRIS object on the session bus and collects the play and
 * pause requests that come back. `show` and `clear` build a whole snapshot; `publish` installs it
 * and signals the properties that differ, while the getters answer from it. Requests go the other
 * way: a method handler queues one and calls `wake`, and `next_request` takes it out. One mutex
 * guards both the snapshot and the queue. If the bus can't be set up, the session stays without
 * controls and those calls return at once.
 */
#include "plataforma/controles_midia.h"

#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace plataforma {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

using Metadata = std::map<std::string, sdbus::Variant>;

// What the getters answer, replaced whole by the GUI thread.
struct Snapshot {
  std::string status = "Stopped";
  Metadata metadata{{"mpris:trackid", sdbus::Variant(sdbus::ObjectPath(kNoTrack))}};
  bool can_play_pause = false;
};

// Equal sizes plus every key of `a` found in `b` prove the same key set, so `b` needs no walk of
// its own. A new value type needs its own branch, as types without one compare as equal.
bool same_metadata(const Metadata& a, const Metadata& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second.peekValueType() != v.peekValueType()) return false;
    // Texts, lists of texts and paths are all this record holds.
    if (v.containsValueOfType<std::string>()) {
      if (v.get<std::string>() != it->second.get<std::string>()) return false;
    } else if (v.containsValueOfType<std::vector<std::string>>()) {
      if (v.get<std::vector<std::string>>() != it->second.get<std::vector<std::string>>())
        return false;
    } else if (v.containsValueOfType<sdbus::ObjectPath>()) {
      if (v.get<sdbus::ObjectPath>() != it->second.get<sdbus::ObjectPath>()) return false;
    }
  }
  return true;
}

}  // namespace

// Exists only while there is a bus. The handlers capture `this`, so it must stay at one heap
// address. `object` is declared after `connection` and so is destroyed before it, also when
// construction fails midway.
struct MediaSession::Bus {
  std::function<void()> wake;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> object;
  std::thread loop;
  std::string name;
  uint64_t track = 0;

  std::mutex mutex;  // the snapshot and the requests
  Snapshot snapshot;
  std::deque<MediaRequest> requests;

  // The lock is released before `wake`, so a wake that itself calls `next_request` can't deadlock.
  void request(MediaRequest r) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
    }
    if (wake) wake();
  }
  // Returns by value, so a getter holds no reference into the snapshot once the lock is gone.
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f(snapshot);
  }

  void register_interfaces() {
    auto& o = *object;
    auto nothing = [] {};
    o.registerMethod("Raise").onInterface(kRoot).implementedAs(nothing);
    o.registerMethod("Quit").onInterface(kRoot).implementedAs(nothing);
    o.registerProperty("Identity").onInterface(kRoot).withGetter([] {
      return std::string("Quorvex");
    });
    for (const char* p : {"CanQuit", "CanRaise", "HasTrackList"})
      o.registerProperty(p).onInterface(kRoot).withGetter([] { return false; });
    for (const char* p : {"SupportedUriSchemes", "SupportedMimeTypes"})
      o.registerProperty(p).onInterface(kRoot).withGetter(
          [] { return std::vector<std::string>{}; });

    o.registerMethod("Play").onInterface(kPlayer).implementedAs([this] { request(kMediaPlay); });
    o.registerMethod("Pause").onInterface(kPlayer).implementedAs([this] { request(kMediaPause); });
    // Desktop keys send PlayPause: it pauses what the desktop shows as playing.
    o.registerMethod("PlayPause").onInterface(kPlayer).implementedAs([this] {
      // The status is read under a lock of its own, because `request` takes the same mutex and
      // nesting the two would deadlock. Paused and Stopped both lead to a play request.
      bool playing = read([](const Snapshot& s) { return s.status == "Playing"; });
      request(playing ? kMediaPause : kMediaPlay);
    });
    // Registered though they do nothing, so a desktop that calls them gets an empty reply instead
    // of an unknown-method error.
    for (const char* m : {"Stop", "Next", "Previous"})
      o.registerMethod(m).onInterface(kPlayer).implementedAs(nothing);
    o.registerMethod("Seek").onInterface(kPlayer).implementedAs([](int64_t) {});
    o.registerMethod("SetPosition")
        .onInterface(kPlayer)
        .implementedAs([](sdbus::ObjectPath, int64_t) {});
    o.registerMethod("OpenUri").onInterface(kPlayer).implementedAs([](std::string) {});
    o.registerSignal("Seeked").onInterface(kPlayer).withParameters<int64_t>();

    o.registerProperty("PlaybackStatus").onInterface(kPlayer).withGetter([this] {
      return read([](const Snapshot& s) { return s.status; });
    });
    o.registerProperty("Metadata").onInterface(kPlayer).withGetter([this] {
      return read([](const Snapshot& s) { return s.metadata; });
    });
    for (const char* p : {"CanPlay", "CanPause"})
      o.registerProperty(p).onInterface(kPlayer).withGetter(
          [this] { return read([](const Snapshot& s) { return s.can_play_pause; }); });
    o.registerProperty("CanControl").onInterface(kPlayer).withGetter([] { return true; });
    for (const char* p : {"CanGoNext", "CanGoPrevious", "CanSeek"})
      o.registerProperty(p).onInterface(kPlayer).withGetter([] { return false; });
    for (const char* p : {"Rate", "MinimumRate", "MaximumRate", "Volume"})
      o.registerProperty(p).onInterface(kPlayer).withGetter([] { return 1.0; });
    o.registerProperty("Position").onInterface(kPlayer).withGetter([] { return int64_t{0}; });
    // Completes the object's registration, so it must follow every method, property and signal
    // above.
    o.finishRegistration();
  }

  // Installs a new snapshot and tells the desktop what changed.
  bool publish(Snapshot next) {
    // Compares old and new, so only real changes are signalled: pausing the same title names
    // PlaybackStatus alone.
    std::vector<std::string> changed;
    {
      std::lock_guard lock(mutex);
      if (next.status != snapshot.status) changed.push_back("PlaybackStatus");
      if (!same_metadata(next.metadata, snapshot.metadata)) changed.push_back("Metadata");
      if (next.can_play_pause != snapshot.can_play_pause) {
        changed.push_back("CanPlay");
        changed.push_back("CanPause");
      }
      snapshot = std::move(next);
    }
    if (changed.empty()) return true;
    try {
      // Sent after the new snapshot is in and the lock is released: building the signal calls the
      // getters, which take the same mutex and must find the new values.
      object->emitPropertiesChangedSignal(kPlayer, changed);
      return true;
    } catch (const sdbus::Error&) {
      return false;
    }
  }
};

std::optional<std::string> desktop_art_address(const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  std::string_view a = *address;
  std::string lower;
  for (char c : a.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  size_t rest = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (rest == 0 || rest >= a.size()) return std::nullopt;
  char first = a[rest];
  if (first == '/' || first == '?' || first == '#' || first == ':' || first == '@')
    return std::nullopt;
  return *address;
}

MediaSession::MediaSession(std::function<void()> wake, std::string_view name) {
  try {
    auto bus = std::make_unique<Bus>();
    bus->wake = std::move(wake);
    bus->connection = sdbus::createSessionBusConnection();
    bus->object = sdbus::createObject(*bus->connection, kObjectPath);
    // The object is complete before the name is requested, so whoever notices the name finds its
    // interfaces.
    bus->register_interfaces();
    std::string wanted = std::string("org.mpris.MediaPlayer2.") + std::string(name);
    try {
      bus->connection->requestName(wanted);
    } catch (const sdbus::Error&) {
      // Another instance may hold the plain name; process 4321 then asks for one ending in
      // ".instance4321". A second refusal reaches the outer handler.
      wanted += ".instance" + std::to_string(::getpid());
      bus->connection->requestName(wanted);
    }
    bus->name = wanted;
    // sdbus-c++'s own loop thread throws when the bus goes away (a restarted or ended
    // session), which would end the program; ours ends the loop and keeps the player.
    bus->loop = std::thread([connection = bus->connection.get()] {
      try {
        connection->enterEventLoop();
      } catch (const sdbus::Error&) {
      }
    });
    // Handed over last, so a non-null `bus_` means the name was obtained and the loop thread
    // started.
    bus_ = std::move(bus);
  } catch (const sdbus::Error&) {
    bus_.reset();  // no bus, or the bus said no: a session without controls
  }
}

MediaSession::~MediaSession() {
  if (!bus_) return;
  try {
    // The loop must be told to leave before the join, which would otherwise keep waiting for it.
    // After the join no handler runs on that thread while the object goes.
    bus_->connection->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  if (bus_->loop.joinable()) bus_->loop.join();
  bus_->object.reset();
}

bool MediaSession::has_controls() const {
  return bus_ != nullptr;
}

std::string MediaSession::bus_name() const {
  return bus_ ? bus_->name : std::string();
}

std::optional<MediaRequest> MediaSession::next_request() {
  if (!bus_) return std::nullopt;
  std::lock_guard lock(bus_->mutex);
  if (bus_->requests.empty()) return std::nullopt;
  MediaRequest r = bus_->requests.front();
  bus_->requests.pop_front();
  return r;
}

bool MediaSession::show(const MediaDisplay& d, bool new_track) {
  if (!bus_) return false;
  // The test for 0 numbers the first record even without `new_track`. Calls with true, false, true
  // give 1, 1, 2, so an update of the same title keeps its track path.
  if (new_track || bus_->track == 0) ++bus_->track;
  Snapshot s;
  s.status = d.paused ? "Paused" : "Playing";
  s.can_play_pause = !d.buttons_off;
  // A title never goes into the object path: only the record's number does.
  s.metadata = {
      {"mpris:trackid",
       sdbus::Variant(sdbus::ObjectPath("/org/quorvex/faixa/" + std::to_string(bus_->track)))},
      {"xesam:title", sdbus::Variant(d.title)},
      {"xesam:artist", sdbus::Variant(std::vector<std::string>{d.subtitle})},
      {"xesam:album", sdbus::Variant(std::string("Quorvex"))},
  };
  if (auto art = desktop_art_address(d.image_address))
    s.metadata.emplace("mpris:artUrl", sdbus::Variant(*art));
  return bus_->publish(std::move(s));
}

bool MediaSession::clear() {
  if (!bus_) return false;
  // A default snapshot: Stopped, no track, no play or pause. The track number is kept for the next
  // `show`.
  return bus_->publish(Snapshot{});
}

}  // namespace plataforma
