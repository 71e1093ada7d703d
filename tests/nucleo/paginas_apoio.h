#pragma once
// A library App for the pages' tests: films and series with sheets, covers and genres,
// highlights, live channels, radios, one live match, a title favourite and one saved film
// position; the clock pinned at 2027-01-15 05:00 in São Paulo.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app_apoio.h"
#include "catalogo/lista_canais.h"
#include "nucleo/paginas/paginas.h"
#include "reproducao/progresso.h"

namespace apoio {

// Fixes the local time zone for the scope.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* tz)
      : env_(std::make_unique<EnvScope>(EnvScope::Vars{{"TZ", std::string(tz)}})) {
    tzset();
  }
  ~TimeZoneScope() {
    env_.reset();
    tzset();
  }

 private:
  std::unique_ptr<EnvScope> env_;
};

inline catalogo::SearchEntry film(std::string name, std::string date, std::string base = "A") {
  return {std::move(name), std::move(base), std::move(date), false};
}
inline catalogo::SearchEntry series(std::string name, std::string date = "") {
  return {std::move(name), "A", std::move(date), true};
}

// Sheet entry: a cover and genres for a title of a kind.
inline void sheet(nucleo::App& a, const std::string& name, bool is_series,
                  std::vector<std::string> genres) {
  a.library.vod_covers.add({.kind = is_series ? "s" : "f",
                            .title = name,
                            .cover = "capas/" + name + ".jpg",
                            .genres = {genres.begin(), genres.end()}});
}

// Writes the watch-progress file and makes the map read it again.
inline void saved_progress(const DataFolderScope& data, const std::string& json) {
  write_all(data.data_folder() / "progresso.json", json);
  reproducao::forget_progress_map_for_tests();
}

inline void set_channels(nucleo::App& a, std::vector<nucleo::ChannelEntry> channels) {
  catalogo::apply_channel_list(a.live.channel_lists, std::move(channels), false, {}, nullptr);
}

struct LibraryApp {
  ClockScope clock{1'800'000'000};  // Friday 2027-01-15 05:00 local
  TimeZoneScope tz{"America/Sao_Paulo"};
  TestApp t;
  nucleo::App& a = *t.app;

  explicit LibraryApp(bool rich = true) {
    reproducao::forget_progress_map_for_tests();
    if (rich) fill();
    t.take_trace();
  }

  void fill() {
    auto& lib = a.library;
    // Seven films, all dramas, three of them action films; two of 2026, two of 2027.
    const char* years[] = {"2020", "2021", "2022", "2026", "2026", "2027", "2027"};
    for (int i = 0; i < 7; ++i) {
      const std::string name = "Filme " + std::to_string(i + 1);
      lib.search_list.push_back(film(name, std::string(years[i]) + "-03-01"));
      sheet(a, name, false,
            i < 3 ? std::vector<std::string>{"Drama", "Ação"} : std::vector<std::string>{"Drama"});
    }
    lib.search_list.push_back(series("Série Um", "2019"));
    lib.search_list.push_back(series("Série Dois", "2018"));
    sheet(a, "Série Um", true, {"Drama"});
    sheet(a, "Série Dois", true, {"Drama"});
    lib.vod_covers.genres = {"Ação", "Drama"};
    lib.highlights = {
        {"Em alta",
         {{"Filme 1", "A", "", "h1.jpg", 'f'},
          {"Série Um", "A", "", "h2.jpg", 's'},
          {"Anime A", "A", "", "h3.jpg", 'a'},
          {"Dorama D", "A", "", "h4.jpg", 'd'}}},
        {"Curtinha",
         {{"Filme 2", "A", "", "", 'f'},
          {"Filme 3", "A", "", "", 'f'},
          {"Filme 4", "A", "", "", 'f'}}},
    };
    lib.favourite_titles = {"Filme 2"};
    set_channels(a, {channel("Globo", "TV Aberta"), channel("Band", "TV Aberta"),
                     channel("Quente", "Adulto"), channel("ESPN", "Esportes")});
    for (const char* r : {"89 FM", "Rock Um", "Rock Dois", "Rock Tres", "Rock Quatro", "Àlvorada"})
      lib.radios.push_back({r, std::string("http://radio.invalid/") + r, std::nullopt});
    epg::EventRecord live;
    live.home_name = "Time A";
    live.away_name = "Time B";
    live.channel_name = "ESPN";
    live.estado = "in";
    live.start_ms = 1'799'999'000'000;
    live.end_ms = 1'800'009'000'000;
    a.sports.events = {live};
    saved_progress(t.data, R"({"Filme 1":[30.0,3000.0]})");
    a.data_generation = 1;
  }

  std::vector<std::string> row_titles() {
    std::vector<std::string> out;
    for (const auto& r : *nucleo::build_page_rows(a)) out.push_back(r.title);
    return out;
  }
};

}  // namespace apoio
