#pragma once
// Small pure helpers for on-demand title names, which often end in a year in parentheses
// ("Name (2019)"): whether a title has any name text, the name without that year, and the
// title's year. Any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace catalogo {

// False for an empty title, a year alone in parentheses, or punctuation only.
bool title_has_name_text(std::string_view title);
// The title without a trailing "(dddd)" and the white space around it.
std::string strip_year_suffix(std::string_view title);
// The year from the date text's first four characters, else from a title ending in
// "dddd)"; 0 when there is none or it lies outside 1900..(this local year + 1).
uint32_t parse_year_from_title(std::string_view title, std::string_view date);
// The same with the upper bound given (callers reading many titles read the clock once).
uint32_t parse_year_from_title(std::string_view title, std::string_view date, int32_t max_year);

}  // namespace catalogo
