// A phone's message: parsing never recurses past the depth cap, and whatever is read back
// (name, state, the dump of any accepted value) is valid UTF-8.
#include "base/texto.h"
#include "comum.h"
#include "connect/ligacao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = base::utf8_sanitize(fuzz::text(data, size));
  auto value = connect::parse_phone_json(text);
  if (!value) return 0;
  fuzz::check(base::is_valid_utf8(connect::json_text(*value)), "dump is not UTF-8");
  const std::string name = connect::phone_name_from(*value);
  fuzz::check(!name.empty() && base::utf8_length(name) <= 40, "name out of shape");
  fuzz::check(base::is_valid_utf8(name), "name is not UTF-8");
  if (value->is_object() && value->contains("cid") && (*value)["cid"].is_string())
    (void)connect::usable_cid((*value)["cid"].get<std::string>());
  // The copy a pong makes of "c0" must be as safe as the parse.
  if (value->is_object() && value->contains("c0")) {
    nlohmann::json pong = {{"t", "pong"}, {"c0", (*value)["c0"]}};
    fuzz::check(base::is_valid_utf8(connect::json_text(pong)), "pong is not UTF-8");
  }
  return 0;
}
