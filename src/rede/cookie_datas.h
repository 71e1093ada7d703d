#pragma once
// The dates and ages a Set-Cookie gives, read as RFC 6265 reads them: `Expires` by its own
// token algorithm (any order, any delimiters, two-digit years, zones ignored; no lenient
// calendar), `Max-Age` as an optional "-" and digits. Pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace rede {

// An Expires value as seconds since 1970-01-01 UTC; nothing when RFC 6265 would ignore the
// attribute: a missing time, day, month or year, a field out of range, a year before 1601,
// or a day its month lacks (31 February is refused, not carried into March).
std::optional<int64_t> parse_cookie_date(std::string_view text);

// A Max-Age value in seconds; nothing unless it is digits after at most one "-" (so "+0",
// " 1" and "1s" are ignored). Past 64 bits it stays at the largest (or smallest) value.
std::optional<int64_t> parse_max_age(std::string_view text);

}  // namespace rede
