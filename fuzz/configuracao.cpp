// The configuration file: any bytes parse without a fault or an exception.
#include "base/configuracao.h"
#include "comum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Config c = base::parse_config(fuzz::text(data, size), [](const std::string&) {});
  (void)c.text("m3u");
  return 0;
}
