#pragma once
// The desktop's media controls over MPRIS on the session bus: the now-playing display
// (title, second line, artwork, playing or paused) and the Play and Pause requests coming
// back. Best effort: without a session bus, or on any D-Bus failure, the session simply
// has no controls. Method calls arrive on the connection's own thread, which only queues
// them and runs the waker; `show` and `clear` are called from the GUI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plataforma {

// What the desktop shows.
struct MediaDisplay {
  std::string title;
  std::string subtitle;
  std::optional<std::string> image_address;
  bool buttons_off = false;  // Play and Pause disabled (live TV, radio)
  bool paused = false;
};

// A request from the desktop: 0 play, 1 pause.
using MediaRequest = uint8_t;
inline constexpr MediaRequest kMediaPlay = 0, kMediaPause = 1;

// The artwork address the desktop may fetch: http or https with a host, else none (a
// "file:" address from a catalogue would make it read local files).
std::optional<std::string> desktop_art_address(const std::optional<std::string>& address);

class MediaSession {
 public:
  // Takes "org.mpris.MediaPlayer2.<name>", or "<that>.instance<pid>" when it is taken.
  explicit MediaSession(std::function<void()> wake, std::string_view name = "quorvex");
  ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  bool has_controls() const;
  // The bus name held (empty without controls).
  std::string bus_name() const;
  // The oldest waiting request.
  std::optional<MediaRequest> next_request();
  // Shows a record (one PropertiesChanged with what changed); false when D-Bus failed.
  bool show(const MediaDisplay& display, bool new_track);
  // "Stopped", no track, buttons off.
  bool clear();

  struct Bus;

 private:
  std::unique_ptr<Bus> bus_;
};

}  // namespace plataforma
