#pragma once
// The screens' services on the libmpv binding (render errors, properties and tracks) and
// the loaders the screen switch starts. GUI thread only.
#include "nucleo/portas_telas.h"

namespace montagem {

class EngineScreenServices : public nucleo::ScreenServices {
 public:
  std::optional<std::string> render_error(const nucleo::App& app) override;
  std::optional<std::string> main_property(const nucleo::App& app, std::string_view name) override;
  uint64_t track_count(const nucleo::App& app) override;
  std::vector<nucleo::TrackItem> list_tracks(const nucleo::App& app,
                                             std::string_view kind) override;
  void select_track(nucleo::App& app, std::string_view kind,
                    const std::optional<std::string>& id) override;
  // A download of the radio list on a worker; its `RadiosLoaded` ends the loading state.
  bool start_radios_load(nucleo::App& app) override;
};

}  // namespace montagem
