#pragma once
// The measure of a list before it is built: its rewritten size read in one pass, without any
// URL parse but one per origin, so that the guard refuses at once a list whose smallest
// rewriting can't fit its limit and gives one that fits the room it may take
// (`reescrita_listas.h`). For the guard's paths; pure functions, any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rede {

// What rewriting a list takes, read in one pass without any URL parse but one per origin:
// its rewritten size (exactly when `parsed` is 0, else within [least, most]; an address that
// needs the URL parses counts from `shortest_parsed_form` up to `longest_parsed_form`) and how
// many addresses need the parses.
struct ListMeasure {
  size_t least = 0;
  size_t most = 0;
  size_t parsed = 0;
};

// The room a list's rewriting is given under `limit`: nothing when even its smallest
// rewriting passes it (refused without building any); else its largest, or `limit` when that
// is smaller, and then the rewriting itself refuses the list once it outgrows `limit`. A list
// that can't fit costs at most what one at the limit costs.
std::optional<size_t> rewrite_room(const ListMeasure& measure, size_t limit);

// What `rewrite_list` would take for the same list, in time linear in it; nothing for a list
// it refuses whatever its room (a text the media library opens by itself, a manifest this
// reading does not decode). Counting stops as soon as `least` passes `give_up_past`: no room
// up to that holds the list.
std::optional<ListMeasure> measure_list(std::string_view body, const std::string& base,
                                        std::string_view guard,
                                        size_t give_up_past = static_cast<size_t>(-1));

}  // namespace rede
