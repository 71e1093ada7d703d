/*
 * Turns JSON text into a Config and keeps the process-wide one behind a shared pointer that
 * current_mutex guards. Loading picks the path, reads the bytes, parses them and installs the
 * result; a file that can't be read installs the defaults, which are also what readers get before
 * anything is loaded. Readers receive a plain reference that they use after the lock is gone, so
 * an installed object is never freed, even once replaced.
 */
#include "base/configuracao.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/interruptores.h"
#include "plataforma/arquivo.h"
#include "plataforma/pastas.h"

namespace base {
namespace {

// Never destroyed: worker threads may still read it while the process exits.
std::shared_ptr<const Config>* current =
    new std::shared_ptr<const Config>(std::make_shared<Config>());
std::mutex current_mutex;

void stderr_warn(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Keys with a field of their own are not copied into `texts`, so asking here for "hwdec",
// "codigo_restrito" or "stream_tls_verify" gives nullopt even when the file sets them.
std::optional<std::string> Config::text(std::string_view key) const {
  if (key == "servico_dados") return data_service;
  if (key == "telemetria") return telemetry_base;
  if (key == "token_acesso") return access_token;
  auto it = texts.find(key);
  if (it == texts.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

Config parse_config(std::string_view text, void (*warn)(const std::string&)) {
  Config c;
  if (!warn) warn = stderr_warn;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    warn("Quorvex: configuração ignorada (não é um objeto JSON)");
    return c;
  }
  for (auto& [key, value] : doc.items()) {
    if (key == "stream_tls_verify") {
      if (value.is_boolean())
        c.stream_tls_verify = value.get<bool>();
      else
        warn("Quorvex: chave de configuração \"" + key + "\" ignorada (tipo errado)");
      continue;
    }
    if (!value.is_string()) {
      warn("Quorvex: chave de configuração \"" + key + "\" ignorada (tipo errado)");
      continue;
    }
    std::string v = value.get<std::string>();
    if (key == "servico_dados" || key == "telemetria") {
      while (!v.empty() && v.back() == '/') v.pop_back();
      (key == "servico_dados" ? c.data_service : c.telemetry_base) = non_empty(v);
    } else if (key == "token_acesso") {
      c.access_token = non_empty(v);
    } else if (key == "codigo_restrito") {
      c.restricted_code = v;
    } else if (key == "hwdec") {
      c.hwdec = v;
    } else {
      c.texts[key] = v;
    }
  }
  return c;
}

std::filesystem::path config_path() {
  // An override that is present but empty falls through to the usual folder.
  if (const auto& p = switches().config_file; p && !p->empty()) return *p;
  return plataforma::config_home() / "Quorvex" / "config.json";
}

void load_config() {
  auto bytes = plataforma::read_file(config_path());
  set_config_for_tests(bytes ? parse_config(*bytes) : Config{});
}

const Config& config() {
  std::lock_guard lock(current_mutex);
  return **current;
}

// Also the install step of load_config, so the program's own start-up passes through here.
void set_config_for_tests(Config c) {
  std::lock_guard lock(current_mutex);
  // The old object is kept alive: references handed out by config() must stay valid.
  static auto* retired = new std::vector<std::shared_ptr<const Config>>();
  retired->push_back(*current);
  *current = std::make_shared<Config>(std::move(c));
}

}  // namespace base
