/*
 * Fills a `Switches` by walking `kSwitchTable`, so a new variable needs a field and a row but no
 * change here. The result sits in a function-local static, built on first use; `load_switches`
 * only makes that happen early.
 */
#include "base/interruptores.h"

#include "base/texto.h"
#include "plataforma/ambiente.h"

namespace base {
namespace {

Switches read_switches() {
  Switches s;
  for (const auto& row : kSwitchTable) {
    auto value = env_text(std::string(row.name).c_str());
    if (row.flag) s.*row.flag = value.has_value();
    if (row.text) s.*row.text = std::move(value);
  }
  return s;
}

Switches& current() {
  static Switches s = read_switches();
  return s;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  auto v = plataforma::env_bytes(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

void load_switches() {
  current();
}

const Switches& switches() {
  return current();
}

void reload_switches_for_tests() {
  current() = read_switches();
}

}  // namespace base
