// The media controls port on the desktop's MPRIS session: what the frame pushes is shown
// once per change, the record going away clears the display once, and a push that D-Bus
// refused still counts as pushed, so it is not retried every frame.
#include "plataforma/controles_midia.h"
#include "montagem/servicos.h"

namespace montagem {
namespace {

class MediaControlsService final : public nucleo::MediaControlsPort {
 public:
  MediaControlsService(std::function<void()> wake, std::string_view name)
      : session_(std::move(wake), name) {}

  bool has_controls() override { return session_.has_controls(); }
  std::optional<nucleo::MediaKeyCommand> next_media_key() override {
    auto r = session_.next_request();
    if (!r) return std::nullopt;
    return *r == plataforma::kMediaPause ? nucleo::MediaKeyCommand::Pause
                                         : nucleo::MediaKeyCommand::Play;
  }
  void update(const std::optional<nucleo::NowPlaying>& record, bool paused) override {
    if (!record) {
      if (!last_pushed_) return;
      session_.clear();
      last_pushed_.reset();
      return;
    }
    if (last_pushed_ && last_pushed_->first == *record && last_pushed_->second == paused) return;
    bool new_track = !last_pushed_ || !(last_pushed_->first == *record);
    session_.show(
        {record->title, record->subtitle, record->image_address, record->buttons_off != 0, paused},
        new_track);
    last_pushed_ = std::make_pair(*record, paused);
  }

 private:
  plataforma::MediaSession session_;
  std::optional<std::pair<nucleo::NowPlaying, bool>> last_pushed_;
};

}  // namespace

std::unique_ptr<nucleo::MediaControlsPort> make_media_controls_service(std::function<void()> wake,
                                                                       std::string_view name) {
  return std::make_unique<MediaControlsService>(std::move(wake), name);
}

}  // namespace montagem
