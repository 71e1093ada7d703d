// UTF-8 and text folding: sanitising gives valid UTF-8 and leaves valid text alone; the
// folded, lowered and trimmed forms are valid UTF-8 whenever the input is.
#include "base/texto.h"
#include "comum.h"
#include "epg/eventos_leitura.h"
#include "epg/xmltv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::string clean = base::utf8_sanitize(in);
  fuzz::check(base::is_valid_utf8(clean), "sanitised text is not UTF-8");
  const bool valid = base::is_valid_utf8(in);
  if (valid) fuzz::check(clean == in, "sanitising changed valid text");
  fuzz::check(base::utf8_length(base::utf8_last_chars(clean, 7)) <= 7, "last chars too long");
  fuzz::check(base::is_valid_utf8(base::fold_text(clean)), "folded text is not UTF-8");
  fuzz::check(base::is_valid_utf8(base::lower_text(clean)), "lowered text is not UTF-8");
  fuzz::check(base::is_valid_utf8(base::trim_unicode(clean)), "trimmed text is not UTF-8");
  std::string lossy;
  epg::append_utf8_lossy(lossy, in, nullptr);
  fuzz::check(base::is_valid_utf8(lossy), "lossy decoding is not UTF-8");
  if (valid) fuzz::check(lossy == in, "lossy decoding changed valid text");
  (void)base::split_lines(in);
  (void)base::parse_decimal_u64(in);
  (void)epg::read_decimal(in);
  (void)epg::parse_guide_timestamp(in);
  (void)epg::json_rfc3339_millis(in);
  (void)base::xml_unescape(in);
  return 0;
}
