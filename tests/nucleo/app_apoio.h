#pragma once
// Test data is written as partial aggregates; the omitted members are meant to be empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Test support for the App: an App built with the placeholders (recording their calls)
// and a headless GUI port, environment variables set for one scope, a pinned clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apoio/apoio.h"
#include "apoio/player_falso.h"
#include "apoio/substitutos.h"
#include "base/configuracao.h"
#include "mpv/internos.h"
#include "mpv/player.h"
#include "nucleo/app.h"
#include "nucleo/telemetria.h"
#include "plataforma/relogio.h"

namespace apoio {

// Applies the workers' messages until `done` holds; false after `tries` rounds of 10 ms.
template <class Done>
bool pump_until(nucleo::App& app, Done done, int tries = 1000) {
  for (int i = 0; i < tries; ++i) {
    nucleo::drain_worker_messages(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Pins both clocks for the scope.
class ClockScope {
 public:
  explicit ClockScope(uint64_t unix_seconds = 1'800'000'000) {
    plataforma::set_test_clock(unix_seconds * 1'000'000'000ull);
  }
  ~ClockScope() { plataforma::set_test_clock(std::nullopt); }
  void advance(std::chrono::nanoseconds d) { plataforma::advance_test_clock(d); }
};

// An App on placeholders, in a fresh data folder, without opening video, phone link or
// telemetry unless the test's own environment says otherwise.
struct TestApp {
  DataFolderScope data;
  // The opening clip goes to the temporary folder: keep it inside the test's own.
  EnvScope tmpdir{{"TMPDIR", data.root().string()}};
  nucleo::CallTrace trace;
  nucleo::HeadlessGui* gui = nullptr;
  std::unique_ptr<nucleo::App> app;

  // `adjust` may replace ports before the App is built.
  template <class Adjust>
  explicit TestApp(Adjust adjust) {
    auto g = std::make_unique<nucleo::HeadlessGui>(&trace);
    gui = g.get();
    nucleo::Services s = nucleo::placeholder_services(std::move(g), &trace);
    adjust(s);
    app = nucleo::create_app_state(std::move(s));
  }
  TestApp() : TestApp([](nucleo::Services&) {}) {}

  void send(nucleo::WorkerMessage m) { ASSERT_TRUE(app->worker_sender.send(std::move(m))); }
  // Calls recorded since the last clear, in order.
  std::vector<std::string> take_trace() { return std::exchange(trace, {}); }
};

// A player object with no libmpv behind it: enough for code that only looks at whether a
// player is there (the placeholders never drive it).
// A player on a library whose every entry point answers and does nothing: the live
// engine's operations run on it without libmpv.
inline nucleo::PlayerRef fake_player() {
  static uint64_t next_id = 1000;
  static const auto library = apoio::quiet_mpv_library();
  return apoio::player_over(library, next_id++);
}

// Properties a scripted player answers (by name); absent ones fail to read. One table for
// the process: tests set what the player reports this frame.
inline std::map<std::string, std::string>& scripted_properties() {
  static std::map<std::string, std::string> props;
  return props;
}

// A player without libmpv whose property reads answer from `scripted_properties`.
inline nucleo::PlayerRef scripted_player() {
  static const auto library = [] {
    auto l = apoio::quiet_mpv_library();
    l->get_property_string = [](mpv_handle*, const char* name) -> char* {
      auto it = scripted_properties().find(name);
      return it == scripted_properties().end() ? nullptr : ::strdup(it->second.c_str());
    };
    return l;
  }();
  return apoio::player_over(library, 2000);
}

inline nucleo::ChannelEntry channel(std::string name,
                                    std::optional<std::string> category = std::nullopt) {
  nucleo::ChannelEntry c;
  c.set_name(name);
  c.set_category(category);
  c.sources.push_back({"http://example.invalid/" + std::string(c.name()) + ".m3u8"});
  return c;
}

// The live rows are read-only: a test that changes them in place edits a plain copy and
// puts it back (rows owning every channel, as a hand-built list).
template <class Edit>
void edit_channels(catalogo::ChannelRows& rows, Edit edit) {
  catalogo::ChannelList list(rows);
  edit(list);
  rows = std::move(list);
}

}  // namespace apoio
