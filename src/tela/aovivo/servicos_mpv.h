/*
 * Declares an implementation of `nucleo::ScreenServices` with no data members of its own, so it
 * can stand wherever the drawing functions take that interface. Reads receive the App as const,
 * while operations that change playback receive it mutable.
 */
#pragma once
// The live screens' services on the playback engine and the SDL window.
#include "nucleo/servicos_telas.h"

namespace tela::aovivo {

class EngineScreenServices : public nucleo::ScreenServices {
 public:
  // An empty result means there is no error to show.
  std::optional<std::string> render_error(const nucleo::App& app) override;
  std::optional<std::string> main_property(const nucleo::App& app, std::string_view name) override;
  uint64_t track_count(const nucleo::App& app) override;
  std::vector<nucleo::TrackItem> list_tracks(const nucleo::App& app, std::string_view kind) override;
  void select_track(nucleo::App& app, std::string_view kind, const std::optional<std::string>& id) override;
  void swap_screens(nucleo::App& app) override;
  void close_second_screen(nucleo::App& app) override;
  void switch_to_source(nucleo::App& app, uint64_t index) override;
  void report_play_stop(nucleo::App& app) override;
};

}  // namespace tela::aovivo
