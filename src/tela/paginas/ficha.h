#pragma once
// The details card of a film or series: poster, header, buttons, credits and the cast
// strip. It changes nothing; it reports at most one `DetailsAction` a frame, which the
// page dispatcher applies. The person page reports the same type. GUI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalogo/metadados.h"

namespace nucleo {
struct App;
}

namespace tela::paginas {

namespace details {
struct Close {};
struct Primary {};
struct ToggleFavourite {};
struct OpenPerson {
  std::string name;
  std::optional<std::string> photo;
  uint32_t id = 0;
  bool operator==(const OpenPerson&) const = default;
};
struct OpenTitle {
  std::string name;
  std::string base_key;
  std::string third;
  bool is_series = false;
  bool operator==(const OpenTitle&) const = default;
};
}  // namespace details
using DetailsAction = std::variant<details::Close, details::Primary, details::ToggleFavourite,
                                   details::OpenPerson, details::OpenTitle>;

// "Ver episódios" for a series; for a film "Continuar" once it has saved progress.
std::string_view details_primary_label(bool is_series, bool has_progress);

// Draws the card in the current top-down layout.
std::optional<DetailsAction> draw_details_card(nucleo::App& app, const std::string& key,
                                               bool is_series,
                                               const catalogo::TitleMetadata* metadata);

}  // namespace tela::paginas
