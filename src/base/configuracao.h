#pragma once
// The configuration file: one JSON object read once at start-up from $QUORV_CONFIG, else
// $XDG_CONFIG_HOME/Quorvex/config.json. Missing file: every default. Unknown keys are
// kept (modules look up their own addresses by key); a key of the wrong type is ignored
// with one line on standard error. Values may be secrets: nothing here prints them.
// `config()` is safe from any thread once `load_config` has run (it runs before the window).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Config {
  std::optional<std::string> data_service;    // "servico_dados", scheme included, no trailing "/"
  std::optional<std::string> telemetry_base;  // "telemetria"
  std::optional<std::string> access_token;    // "token_acesso"
  std::string restricted_code = "0592";       // "codigo_restrito"
  bool stream_tls_verify = true;              // "stream_tls_verify"
  std::optional<std::string> hwdec;           // "hwdec"; unset: chosen by the renderer
  // Every other text key (addresses of outside services, keys), by its JSON name.
  std::map<std::string, std::string, std::less<>> texts;

  // An address or key by name; nullopt (source not asked) when unset or empty.
  std::optional<std::string> text(std::string_view key) const;
};

// Parses a config document; `warn` receives one line per ignored key (never the value).
Config parse_config(std::string_view json, void (*warn)(const std::string&) = nullptr);
std::filesystem::path config_path();
// Reads the file once and installs it as the process-wide configuration.
void load_config();
const Config& config();
// Tests replace the configuration wholesale.
void set_config_for_tests(Config c);

}  // namespace base
