#pragma once
// The guarded form of a list's addresses (`formas_guardadas.h`), at the cost one list may
// bear: an entry resolved against the list's address as the media library resolves it, the
// common ones joined as text to their origin's form, the rest through libcurl's URL parses
// (about 10 µs each) with bounds of the size they may take; and how a form is written into
// a quoted tag attribute or XML. For the list readers, the rewriter, its measure and the
// phone's relay. Pure functions, and one `ListEntryForms` per list on one thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rede {

// An address's scheme as the media library reads it: the text before a ":" that comes
// before any "/", "?" or "#"; empty when there is none (a relative address).
std::string_view address_scheme(std::string_view address);
// An entry or URI attribute resolved against the list's own address by the URL standard;
// nothing when it is not http(s) after resolution (a "concat:", "tee:" or any other scheme
// the media library would open by itself) or does not parse.
std::optional<std::string> resolve_list_entry(const std::string& base, std::string_view entry);

// A form written as the media library reads it back: inside a quoted tag attribute (a
// backslash takes the next character as it is), its size so written, and as XML text.
void append_quoted(std::string& out, std::string_view value);
size_t quoted_size(std::string_view v);
std::string xml_escape(std::string_view v);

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
  // address and segments of the entry that no ".." may take off (a folder's closing "/" not
  // counted when only its query follows), with its query, an escape ("%41") counted as one
  // byte.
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

}  // namespace rede
