/*
 * Measures a list by walking it with a visitor that adds up sizes and writes nothing. Each address
 * is either joined as text, and counted exactly, or left to the URL parses, and counted as a
 * range. The walk ends early once the lower bound passes the caller's figure, and `rewrite_room`
 * turns the result into a size to reserve or a refusal.
 */
#include "rede/medida_listas.h"

#include <algorithm>

#include "rede/formas_entradas.h"
#include "rede/leitura_dash.h"
#include "rede/leitura_hls.h"
#include "rede/tipo_lista.h"

namespace rede {

namespace {

// The rewritten list's size, counted: exact for what is copied or joined as text, bounds for
// the addresses that need the URL parses.
class Meter final : public ListVisitor {
 public:
  Meter(ListEntryForms& forms, size_t give_up_past) : forms_(forms), give_up_past_(give_up_past) {}
  void text(std::string_view s) override { exact(s.size()); }
  void entry(std::string_view uri, bool media_only) override {
    if (const auto j = forms_.joined(uri, media_only))
      exact(j->first.size() + j->second.size());
    else
      parsed(forms_.shortest_parsed_form(uri), forms_.longest_parsed_form(uri));
  }
  // Escaping adds to a form, never takes off: the least is the form's own.
  void quoted(std::string_view uri, bool media_only) override {
    // The 2 is for the quotes around the value, which both bounds carry too.
    if (const auto j = forms_.joined(uri, media_only))
      exact(2 + quoted_size(j->first) + quoted_size(j->second));
    else
      parsed(2 + forms_.shortest_parsed_form(uri),
             2 + forms_.longest_parsed_form(uri, ListEntryForms::Escape::Quoted));
  }
  void escaped(std::string_view value) override {
    if (const auto j = forms_.joined(value, false))
      exact(xml_escape(j->first).size() + xml_escape(j->second).size());
    else
      parsed(forms_.shortest_parsed_form(value, ListEntryForms::Escape::Xml),
             forms_.longest_parsed_form(value, ListEntryForms::Escape::Xml));
  }
  // Goes by `least`, since a list whose `most` is past the figure may still fit.
  bool stop() const override { return m_.least > give_up_past_; }
  ListMeasure measure() const { return m_; }

 private:
  void exact(size_t n) {
    m_.least += n;
    m_.most += n;
  }
  void parsed(size_t least, size_t most) {
    m_.least += least;
    m_.most += most;
    ++m_.parsed;
  }

  ListEntryForms& forms_;
  size_t give_up_past_;
  ListMeasure m_;
};

}  // namespace

// With a limit of 1000, bounds of 900 and 1500 give 1000, 900 and 950 give 950, and a `least` of
// 1001 gives nothing.
std::optional<size_t> rewrite_room(const ListMeasure& measure, size_t limit) {
  if (measure.least > limit) return std::nullopt;
  return std::min(measure.most, limit);
}

std::optional<ListMeasure> measure_list(std::string_view body, const std::string& base,
                                        std::string_view guard, size_t give_up_past) {
  ListEntryForms forms(guard, base);
  Meter meter(forms, give_up_past);
  switch (sniff_list(body)) {
    case ListKind::Hls:
      // The result can be ignored: this walk fails only when the meter stops it, and the partial
      // measure then has a `least` past `give_up_past`, enough to refuse any limit up to that.
      walk_hls_playlist(body, meter);
      break;
    case ListKind::Refused:
      return std::nullopt;
    default:
      // False means either a refused manifest or a stopped meter; only the first gives nothing,
      // the second still returns its partial measure.
      if (!walk_dash_manifest(body, meter) && !meter.stop()) return std::nullopt;
  }
  return meter.measure();
}

}  // namespace rede
