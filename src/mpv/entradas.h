#pragma once
// What a player may open for an entry libmpv found inside a list it expanded by itself (a
// PLS, an "[InternetShortcut]", an m3u without HLS tags): libmpv loads each such entry as
// a new file without the options of the load that named it, so the player's "on_load" hook
// gives the entry the road of that load (`steer_entry`). Pure functions, any thread; the
// event thread calls them from the hook.
#include <optional>
#include <string>
#include <string_view>

namespace mpv {

// How the player's latest load went to libmpv.
struct LoadRoad {
  std::string loaded;     // the address handed to "loadfile"
  std::string protocols;  // its protocol allow-list; empty for the program's own files
  // The guarded proxy ("127.0.0.1:<port>") when the load went through it, and the `guard`
  // argument of its form for that road (the phone's or the user's own).
  std::optional<std::string> guard;
  std::string guard_form;
  bool trusted = false;  // the program's own file
  // `loaded`'s network scheme, lower-case, when the player read it already (none: unknown).
  std::optional<std::string> loaded_scheme;
};

// The per-file settings an entry is opened with.
struct EntryPlan {
  std::string open_as;                    // the address libmpv opens instead
  std::string protocols;                  // its protocol allow-list
  std::optional<std::string> http_proxy;  // "http://<guard>" when through the guard
};

// Nothing when the road is the program's own; otherwise the plan of `filename`, the load
// itself or an entry (one equal to the load included): through the guard an http(s) entry takes the
// road's guarded form (one already addressed to the guard stays, its path judged there) and
// anything else the refusal form; a direct load's entry keeps its address only when it is a network
// stream whose scheme the load's allow-list holds. A raw "tcp://" entry is never a stream.
std::optional<EntryPlan> plan_entry(const LoadRoad& road, std::string_view filename);

// The address libmpv is given for an entry that must not open at all.
inline constexpr std::string_view kRefusedEntry = "memory://";

}  // namespace mpv
