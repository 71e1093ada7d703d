#pragma once
// The guard's reading of the lists it serves: which bodies are HLS playlists or DASH
// manifests, and each list rewritten so that every address the media library would open
// from it is in the guard's own form (`formas_guardadas.h`). A list is read the way the media
// library reads it: HLS lines end at LF, CR or NUL and tag attributes come quoted or not;
// DASH is XML whose element names count without regard to case. A manifest holding what
// this reading does not decode (a DTD, CDATA, markup inside a BaseURL, an encoding other than
// an ASCII-compatible one) is refused, and so is any list whose rewriting would pass
// `max_size`. The phone's relay reads its lists with the same reader (lines, tag attributes,
// entry addresses), so both roads agree on what a list names. Pure functions, any thread.
//
// What one list may cost: the common address (a relative or path-absolute one of plain
// characters, or an absolute one on one of a few origins) is joined as text to its origin's
// guarded form, which libcurl's URL parses give once per list; any other goes through those
// parses (about 10 µs each). `measure_list` reads a list once, without them, for bounds of
// its rewritten size and how many parses it needs, so the guard can refuse a list whose
// smallest rewriting can't fit before building any of it; the rewriters stop at `max_size`
// and at a deadline, never holding more than `max_size`.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rede {

// `Refused`: a text the media library would open by itself with no list reader of ours
// between (its edit-decision lists, "# mpv EDL"), whose parts it opens directly.
enum class ListKind { None, Hls, Dash, Refused };
// What a body's first bytes say it is: "#EXTM3U" or an XML start ("<") after any run of
// byte-order marks and white space, a DASH root ("<MPD", any case) before a NUL, or a text the
// media library opens by itself. Anything else (media, white space alone so far) is `None`.
ListKind sniff_list(std::string_view head);
// What a body is by its first bytes or, failing them, its Content-Type (DASH's or any XML
// type).
ListKind list_kind(std::string_view head, std::string_view content_type);
// How many leading bytes of a body say nothing of its kind yet: white space and byte-order
// marks, in any order and number. `from`, a lead already counted of a shorter start of the
// same body, lets a body arriving in pieces be scanned once.
size_t list_lead(std::string_view head, size_t from = 0);

// ---- The shared reading of HLS playlists ----------------------------------------------

struct ListLine {
  std::string_view text;
  std::string_view ending;  // "", or the LF, CR, CR LF or NUL that ended it
};
// The next line as the media library reads it, taken off the front of `body`.
ListLine next_list_line(std::string_view& body);
// Every line, without its end and the trailing white space the media library drops.
std::vector<std::string_view> list_lines(std::string_view body);
// The line's scheme as the media library reads an address: the text before a ":" that comes
// before any "/", "?" or "#"; empty when there is none (a relative address).
std::string_view address_scheme(std::string_view address);
// An entry or URI attribute resolved against the list's own address by the URL standard;
// nothing when it is not http(s) after resolution (a "concat:", "tee:" or any other scheme
// the media library would open by itself) or does not parse.
std::optional<std::string> resolve_list_entry(const std::string& base, std::string_view entry);
// A tag line with the value of each URI attribute (quoted or not, key in any case) replaced
// by `replace(value)`, written back quoted; the rest of the line kept.
std::string rewrite_uri_attributes(std::string_view line,
                                   const std::function<std::string(std::string_view)>& replace);
// A tag that makes the media library read its playlist as a master: variants and renditions.
bool is_master_tag(std::string_view line);
// Whether a playlist holds any such tag.
bool is_master_playlist(std::string_view body);

// ---- The guarded form of one list's addresses ------------------------------------------

// Each address of one list in the guarded form, exactly as
// `guarded_form(guard, resolve_list_entry(base, entry) or "", media_only)` gives it. An entry
// that is, after its white space, a relative or path-absolute reference, or an "http(s)://"
// address on one of the first `kOrigins` origins met, whose path is segments of unreserved
// characters and sub-delimiters ("-._~!$&'()*+,;=@", no "." or ".." segment, no empty one but
// the last) with perhaps a query of those and "/?:", is joined as text to its origin's form,
// which the URL parses give once (and checked on a second probe); any other takes the parses.
// One per list, on one thread.
class ListEntryForms {
 public:
  static constexpr size_t kOrigins = 8;
  // Past this an entry takes the parses, which refuse what libcurl can't hold.
  static constexpr size_t kLongestJoined = 64 * 1024;
  // How a form is written: as it is, inside a quoted tag attribute, or as XML text.
  enum class Escape { None, Quoted, Xml };

  ListEntryForms(std::string_view guard, std::string base);
  // The form as its origin's part and the entry's own, when joined as text; valid until the
  // next call.
  std::optional<std::pair<std::string_view, std::string_view>> joined(std::string_view entry,
                                                                      bool media_only);
  void append(std::string& out, std::string_view entry, bool media_only);
  std::string form(std::string_view entry, bool media_only);
  // At most what `form` gives for an entry that takes the parses, written as `escape` says:
  // the guard's part, the part of the list's address the entry keeps (its origin, its folder
  // or all of it, by the entry's shape) and the entry, each byte the parses may percent-encode
  // counted three times, with room for a default port and a numeric host written out in full.
  size_t longest_parsed_form(std::string_view entry, Escape escape = Escape::None) const;
  // At least what `form` gives for an entry that takes the parses, written as `escape` says:
  // the refusal form's size unless the entry is sure to parse (bytes the parses take, and an
  // origin whose form is known: the list's own, or one of the first `kOriginsMeasured`
  // absolute ones, each parsed once); then that origin's form, and the folders of the list's
  // address and segments of the entry that no ".." may take off, with its query, an escape
  // ("%41") counted as one byte.
  size_t shortest_parsed_form(std::string_view entry, Escape escape = Escape::None);
  // The refusal form's size: no form is shorter.
  size_t shortest_form() const { return refusal_size_; }
  // Absolute origins whose form `shortest_parsed_form` remembers: a probe each, bounded.
  static constexpr size_t kOriginsMeasured = 4096;

 private:
  struct Origin {
    explicit Origin(std::string text) : lead(std::move(text)) {}
    std::string lead;  // the text before the joined part: "", "/" or "http://host:port/"
    std::optional<std::string> prefix[2];  // by `media_only`
    bool probed[2] = {false, false};
  };
  const std::string* prefix_of(Origin& origin, bool media_only);

  // The widest the parts of a parsed form may come out, by `Escape`: the guard's part with
  // the scheme, port and host room, and the list's address up to its origin, its folder and
  // whole.
  struct Widest {
    size_t fixed = 0;
    size_t origin = 0;
    size_t folder = 0;
    size_t whole = 0;
  };

  // The list's own address in the guarded form, read once: the length of its origin's part
  // ("http://<guard>/g/http/host:port/"), then of the form up to each folder, outermost first.
  struct OwnForm {
    bool probed = false;
    bool known = false;
    size_t root = 0;
    std::vector<size_t> folder_ends;
  };
  const OwnForm& own_form();
  // What `rest` (a path without its leading "/", perhaps a query) adds at least to its
  // origin's form under the first `folders` folders of the list's address.
  size_t least_kept(std::string_view rest, size_t folders, Escape escape);
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::string guard_;
  std::string base_;
  size_t refusal_size_;
  Widest widest_[3];
  OwnForm own_;
  // An absolute origin's text ("http://host:port") to its form's size up to the path, 0 when
  // it is refused.
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> origin_roots_;
  std::vector<size_t> kept_segments_;  // `least_kept`'s own, kept for its room
  Origin relative_;
  Origin rooted_;
  std::vector<Origin> absolute_;
};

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

// An answer's deadline, checked every few hundred addresses: past it a rewriter gives nothing.
using RewriteDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Every entry line and URI attribute, resolved against `base`, in the guarded form (an
// attribute written back quoted); the lines and their ends kept, but the lead before an
// "#EXTM3U" header (`list_lead`), so that the header opens the output. A master's variants
// and renditions take the media-only form. Nothing past `max_size` or `deadline`. A list
// that outgrows its first 64 KiB takes room for `max_size` at once, and never more: pass
// `rewrite_room`'s.
std::optional<std::string> rewrite_hls_playlist(std::string_view body, const std::string& base,
                                                std::string_view guard, size_t max_size,
                                                RewriteDeadline deadline = std::nullopt);
// Absolute and path-absolute addresses in BaseURL and in the address attributes, resolved
// against `base`, in the guarded form; relative ones resolve against the guarded form, and a
// top-level BaseURL is always made absolute so that every relative one hangs under it.
// Nothing for a manifest this reading refuses, past `max_size` or past `deadline`.
std::optional<std::string> rewrite_dash_manifest(std::string_view body, const std::string& base,
                                                 std::string_view guard, size_t max_size,
                                                 RewriteDeadline deadline = std::nullopt);
// A list as its own first bytes say: an HLS playlist, or else a DASH manifest; nothing for
// a text the media library would open by itself.
std::optional<std::string> rewrite_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t max_size,
                                        RewriteDeadline deadline = std::nullopt);
// What `rewrite_list` would take for the same list, in time linear in it; nothing for a list
// it refuses whatever its room (a text the media library opens by itself, a manifest this
// reading does not decode). Counting stops as soon as `least` passes `give_up_past`: no room
// up to that holds the list.
std::optional<ListMeasure> measure_list(std::string_view body, const std::string& base,
                                        std::string_view guard,
                                        size_t give_up_past = static_cast<size_t>(-1));

}  // namespace rede
