"""Writes the demo's catalogue files in the data service's formats: the channel
catalogue ("canal:"/"fonte:" lines), the restricted and extra catalogues, and the radio
list ("name | address | picture")."""
import os
import subprocess

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def make_logo(path, text, colour):
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    draw = f"drawtext=fontfile={FONT}:text='{text}':fontcolor=white:fontsize=h/3:x=(w-tw)/2:y=(h-th)/2"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={colour}:s=256x256:d=1",
                    "-vf", draw, "-frames:v", "1", path], check=True)


def initials(name):
    words = [w for w in name.split() if w[:1].isalpha()]
    return "".join(w[0] for w in words[-2:]).upper()


def write(root, address, channels, radios, slug):
    mirror = os.path.join(root, "mirror")
    os.makedirs(os.path.join(mirror, "vod"), exist_ok=True)
    lines = ["# Demo catalogue"]
    for name, colour, _, category in channels:
        s = slug(name)
        logo = os.path.join(root, "logos", f"{s}.png")
        make_logo(logo, initials(name), colour)
        lines += [f"canal: {name}", f"logo: {address}/logos/{s}.png", f"categoria: {category}",
                  f"fonte: {address}/streams/{s}.m3u8", "qualidade: HD", "nome: Principal"]
    # A second source on the first channel, so the best-source choice has two to race.
    first = slug(channels[0][0])
    lines.insert(lines.index(f"fonte: {address}/streams/{first}.m3u8") + 3,
                 f"fonte: {address}/streams/{first}.m3u8?reserva=1")
    with open(os.path.join(mirror, "catalogo.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(mirror, "restritos.txt"), "w", encoding="utf-8") as f:
        f.write("# Demo restricted catalogue: empty\n")
    extra = channels[-1]
    with open(os.path.join(mirror, "catalogo-extra.txt"), "w", encoding="utf-8") as f:
        f.write(f"canal: {extra[0]}\nfonte: {address}/streams/{slug(extra[0])}.m3u8\nnome: Extra\n")
    radio_lines = []
    for name, _ in radios:
        s = slug(name)
        make_logo(os.path.join(root, "logos", f"{s}.png"), initials(name), "indigo")
        radio_lines.append(f"{name} | {address}/radios/{s}.m3u8 | {address}/logos/{s}.png")
    with open(os.path.join(mirror, "vod", "radios.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(radio_lines) + "\n")
    write_vod(os.path.join(mirror, "vod"), address)
    write_film_database(root)
    write_resolver(root, address)


SECTION_FOLDER = "secoes"  # the "pasta_secoes" that scripts/run writes
# The on-demand streams (under "vod-streams/"), made by tools/demo.py.
VOD_STREAMS = ["filme-aurora", "filme-cidade", "filme-cidade-leg", "vale-1-1", "vale-1-2",
               "vale-1-3", "raposa-1-1", "raposa-1-2", "jardim-1-1"]


def write_vod(vod, address):
    """One base "A" with two films and a series, its season file, both section lists,
    the highlights, the search list and the title sheets. Streams are the service's
    files tools/demo.py makes (numbered links through base 0)."""
    def put(name, text):
        path = os.path.join(vod, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    put("indice.txt", f"base: 0 {address}/vod-streams/\nA\t3\tDemo\n")
    put("filmes-A.txt", "Aurora Boreal (2021)\tdub=0:filme-aurora.m3u8\n"
        "Cidade Submersa\tdub=0:filme-cidade.m3u8\tleg=0:filme-cidade-leg.m3u8\n")
    put("reservado-A.txt", "")
    put("series-A.txt", "Vale Escuro\tDublado\t1\t3\n")
    put("series-A-1.txt", "@Vale Escuro\tDublado\n" + "".join(
        f"1\t{e}\tdub\t0:vale-1-{e}.m3u8\n" for e in (1, 2, 3)))
    put(f"{SECTION_FOLDER}/links-animes.txt",
        "@Pequena Raposa\tLegendado\n1\t1\tleg\t0:raposa-1-1.m3u8\n1\t2\tleg\t0:raposa-1-2.m3u8\n")
    put(f"{SECTION_FOLDER}/links-doramas.txt",
        "@Jardim de Inverno\tLegendado\n1\t1\tleg\t0:jardim-1-1.m3u8\n")
    put("destaques.txt", "fila\tEm destaque\n"
        "f\tAurora Boreal (2021)\tA\t\t\ns\tVale Escuro\tA\tDublado\t\n"
        "a\tPequena Raposa\t\t\t\n")
    put("busca.txt", "Aurora Boreal (2021)\tf\tA\t2021-05-04\nCidade Submersa\tf\tA\t2019-01-01\n"
        "Vale Escuro\ts\tA\t2020-02-02\n")
    put("fichas.txt", "f\tAurora Boreal\t101\t\tAventura\nf\tCidade Submersa\t102\t\tDrama\n"
        "s\tVale Escuro\t201\t\tSuspense, Drama\n")


def write_film_database(root):
    """The demo titles' facts as the fixture's fake film database serves them (ids of
    "fichas.txt"), their pictures under "imagens-filmes/", and the series' markers."""
    import json

    def put(rel, doc):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False, indent=1)

    pictures = os.path.join(root, "imagens-filmes")
    for name, text, colour in [("aurora.png", "AB", "midnightblue"), ("cidade.png", "CS", "teal"),
                               ("vale.png", "VE", "darkolivegreen"), ("ana.png", "AM", "sienna")]:
        make_logo(os.path.join(pictures, name), text, colour)
    cast = [{"id": 901, "name": "Ana Demo", "character": "Lia", "profile_path": "/ana.png"}]
    crew = [{"job": "Director", "name": "Rui Demo"}, {"job": "Screenplay", "name": "Bia Demo"},
            {"job": "Writer", "name": "Bia Demo"}]
    put("3/movie/101.json", {
        "overview": "Uma expedição ao norte atrás das luzes do céu.", "tagline": "Siga a luz.",
        "release_date": "2021-05-04", "runtime": 104, "vote_average": 7.4,
        "genres": [{"name": "Aventura"}], "poster_path": "/aurora.png",
        "backdrop_path": "/aurora.png", "production_companies": [{"name": "Quorvex Filmes"}],
        "credits": {"cast": cast, "crew": crew},
        "release_dates": {"results": [{"iso_3166_1": "BR",
                                       "release_dates": [{"certification": "12"}]}]},
        "images": {"logos": []}})
    put("3/movie/102.json", {
        "overview": "Uma cidade inteira debaixo d'água.", "release_date": "2019-01-01",
        "runtime": 97, "vote_average": 6.8, "genres": [{"name": "Drama"}],
        "poster_path": "/cidade.png", "credits": {"cast": cast, "crew": crew[:1]}})
    put("3/tv/201.json", {
        "overview": "Num vale escuro, ninguém dorme.", "first_air_date": "2020-02-02",
        "episode_run_time": [42], "number_of_seasons": 1, "vote_average": 8.1,
        "genres": [{"name": "Suspense"}], "poster_path": "/vale.png",
        "created_by": [{"name": "Rui Demo"}], "credits": {"cast": cast, "crew": []},
        "content_ratings": {"results": [{"iso_3166_1": "BR", "rating": "14"}]}})
    put("3/person/901.json", {
        "name": "Ana Demo", "biography": "Atriz da demonstração.", "birthday": "1990-03-01",
        "known_for_department": "Acting", "place_of_birth": "Recife", "profile_path": "/ana.png"})
    put("3/person/901/combined_credits.json", {
        "cast": [{"id": 101, "media_type": "movie", "character": "Lia", "popularity": 9,
                  "poster_path": "/aurora.png"},
                 {"id": 201, "media_type": "tv", "character": "Lia", "popularity": 8}]})
    for e in (1, 2, 3):
        put(f"v3/media/201-1-{e}.json", {"intro": [{"start_ms": 2000, "end_ms": 8000}],
                                         "credits": [{"start_ms": 17000}]})


def write_resolver(root, address):
    """The stream resolver's outside routes on the demo service: the IMDb table shards of
    the titles in "fichas.txt", a stream add-on under "addon/demo" (the "addon_fontes"
    that scripts/run writes) and an embed page host under "embed" ("embed_a")."""
    def put(rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    put("mirror/vod/imdb/f-01.txt", "101\ttt0000101\n")
    put("mirror/vod/imdb/f-02.txt", "102\ttt0000102\n")
    put("mirror/vod/imdb/s-01.txt", "201\ttt0000201\n")
    streams = f"{address}/vod-streams"
    put("addon/demo/stream/movie/tt0000101.json",
        '{"streams":[{"url":"%s/filme-aurora.m3u8"}]}' % streams)
    for e in (1, 2, 3):
        put(f"addon/demo/stream/series/tt0000201:1:{e}.json",
            '{"streams":[{"url":"%s/vale-1-%d.m3u8"}]}' % (streams, e))
    put("embed/embed/102", '<script>var sources = [{"file":"%s/filme-cidade.m3u8"}];</script>' % streams)


SHOWS = {  # per category: programme titles that cycle through the day
    "Notícias": ["Jornal da Manhã", "Boletim Quorvex", "Mundo Hoje", "Jornal da Noite"],
    "Esportes": ["Resenha Esportiva", "Futebol Ao Vivo", "Gols da Rodada", "Mesa Redonda"],
    "Filmes": ["Sessão da Tarde", "Cine Aventura", "Clássicos do Cinema", "Corujão"],
    "Infantil": ["Desenhos da Manhã", "Turma do Parque", "Hora da História", "Sonhos e Cores"],
}


def write_guide(root, channels, now):
    """An XMLTV guide for the demo channels: two-hour programmes from 12 h ago to 36 h ahead."""
    import time as _time
    from xml.sax.saxutils import escape, quoteattr
    start = int(now) - int(now) % 7200 - 12 * 3600
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<tv>"]
    for i, (name, _, _, _) in enumerate(channels):
        out.append(f"<channel id=\"demo{i}\"><display-name>{escape(name)}</display-name></channel>")
    fmt = lambda t: _time.strftime("%Y%m%d%H%M%S +0000", _time.gmtime(t))  # noqa: E731
    for i, (name, _, _, category) in enumerate(channels):
        titles = SHOWS.get(category, ["Programação Quorvex"])
        for k in range(24):
            t0 = start + k * 7200
            title = titles[k % len(titles)]
            out.append(f"<programme start={quoteattr(fmt(t0))} stop={quoteattr(fmt(t0 + 7200))} "
                       f"channel=\"demo{i}\"><title>{escape(title)}</title>"
                       f"<desc>{escape(title)} no {escape(name)}.</desc><category>{escape(category)}</category></programme>")
    out.append("</tv>")
    runtime = os.path.join(root, "mirror", "runtime")
    os.makedirs(runtime, exist_ok=True)
    with open(os.path.join(runtime, "epg-br.xml"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def write_events(root, channel, now):
    """Sports events on the demo's sports channel: one live, one soon, one tomorrow."""
    import json
    import time as _time
    iso = lambda t: _time.strftime("%Y-%m-%dT%H:%M:%SZ", _time.gmtime(t))  # noqa: E731
    events = [
        {"players": [channel], "time_start": iso(now - 1800), "league": {"name": "Liga Demo"},
         "teams": {"home": {"name": "Quorvex FC"}, "away": {"name": "Atlético Demo"}}},
        {"players": [channel], "time_start": iso(now + 3600), "league": {"name": "Liga Demo"},
         "teams": {"home": {"name": "Esporte Clube Teste"}, "away": {"name": "União Exemplo"}}},
        {"players": [channel], "time_start": iso(now + 26 * 3600), "league": {"name": "Copa Demo"},
         "teams": {"home": {"name": "Real Amostra"}, "away": {"name": "Sporting Modelo"}}},
    ]
    runtime = os.path.join(root, "mirror", "runtime")
    os.makedirs(runtime, exist_ok=True)
    with open(os.path.join(runtime, "eventos.json"), "w", encoding="utf-8") as f:
        json.dump(events, f, ensure_ascii=False, indent=1)
