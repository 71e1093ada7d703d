#pragma once
// For the integration tests of the program's own services: the scope an App runs in against a
// data service, and the real catalogue, guide and playback services with fakes for the
// window's ports.
#include <optional>
#include <string>
#include <utility>

#include "montagem/servicos.h"
#include "nucleo/app_apoio.h"

namespace apoio {

// The configuration with `data_service` (and whatever else `config` holds) for the scope, put
// back to the defaults after; no opening clip, phone link or telemetry; a fresh data folder.
// Declared before the App, so the App goes first.
class ServicesScope {
 public:
  explicit ServicesScope(std::optional<std::string> data_service, base::Config config = {})
      : config_(std::move(config), std::move(data_service)) {}

 private:
  struct Config {
    Config(base::Config c, std::optional<std::string> data_service) {
      c.data_service = std::move(data_service);
      base::set_config_for_tests(c);
    }
    ~Config() { base::set_config_for_tests(base::Config{}); }
  };
  Config config_;
  EnvScope env_{
      {"QUORV_SEM_ABERTURA", "1"}, {"QUORVEX_SEM_CONNECT", "1"}, {"QUORV_SEM_TELEMETRIA", "1"}};
  DataFolderScope data_;
};

inline nucleo::Services real_services() {
  nucleo::Services services = nucleo::placeholder_services(std::make_unique<nucleo::HeadlessGui>());
  services.catalogue = montagem::make_catalogue_service();
  services.guide = montagem::make_guide_service();
  services.playback = montagem::make_playback_service(services.gui->waker());
  return services;
}

}  // namespace apoio
