"""Writes the demo's catalogue files in the data service's formats: the channel
catalogue ("canal:"/"fonte:" lines), the restricted and extra catalogues, and the radio
list ("name | address | picture")."""
import contextlib
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unicodedata

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


# A folder of pictures already drawn, shared by runs (tests set it): starting ffmpeg is by
# far the slowest part of writing the demo.
PICTURE_CACHE = None
_BATCH = None  # the pictures asked for inside `picture_batch`
_RECORD = ".desenhos.json"  # per folder: what each picture there was drawn with


def make_logo(path, text, colour, size="256x256"):
    """A picture of `text` (letters and digits) in white on `colour`: drawn now, or inside
    `picture_batch` with the others when it ends. A picture already drawn the same is kept."""
    if _BATCH is not None:
        _BATCH.append((path, text, colour, size))
    else:
        draw_pictures([(path, text, colour, size)])


@contextlib.contextmanager
def picture_batch():
    """Draws the pictures `make_logo` asks for inside it together, one ffmpeg run per size.
    Yields a list whose one item is then how many were drawn."""
    global _BATCH
    drawn = [0]
    if _BATCH is not None:  # nested: the outer batch draws
        yield drawn
        return
    _BATCH = []
    try:
        yield drawn
        jobs = _BATCH
    finally:
        _BATCH = None
    drawn[0] = draw_pictures(jobs)


def _records(folders):
    out = {}
    for folder in folders:
        try:
            with open(os.path.join(folder, _RECORD), encoding="utf-8") as f:
                out[folder] = json.load(f)
        except (OSError, ValueError):
            out[folder] = {}
    return out


def draw_pictures(jobs):
    """Draws the pictures of `jobs` ((path, text, colour, size)) that are missing or were
    drawn otherwise; returns how many it drew."""
    records = _records({os.path.dirname(p) for p, *_ in jobs})
    todo = {}
    for path, text, colour, size in jobs:
        folder, name = os.path.split(path)
        ext = os.path.splitext(path)[1]
        key = f"{text}|{colour}|{size}|{ext}"
        if records[folder].get(name) == key and os.path.exists(path):
            continue
        records[folder][name] = key
        cached = None
        if PICTURE_CACHE:
            cached = os.path.join(PICTURE_CACHE, hashlib.sha1(key.encode()).hexdigest() + ext)
            if os.path.exists(cached):
                os.makedirs(folder, exist_ok=True)
                shutil.copyfile(cached, path)
                continue
        todo[path] = (text, colour, size, ext, cached)
    groups = {}
    for path, (text, colour, size, ext, cached) in todo.items():
        groups.setdefault((size, ext), []).append((path, text, colour, cached))
    for (size, ext), group in groups.items():
        _draw_group(size, ext, group)
    for folder, record in records.items():
        if record:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, _RECORD), "w", encoding="utf-8") as f:
                json.dump(record, f, ensure_ascii=False, indent=0, sort_keys=True)
    return len(todo)


def _draw_group(size, ext, group):
    """One ffmpeg run: a frame a second, each given its colour and text by a command."""
    for _, text, _, _ in group:
        if not text.isalnum():
            raise ValueError(f"picture text {text!r}: letters and digits only")
    with tempfile.TemporaryDirectory(prefix="quorvex-imagens-") as work:
        commands = os.path.join(work, "comandos.txt")
        with open(commands, "w", encoding="utf-8") as f:
            for i, (_, text, colour, _) in enumerate(group):
                f.write(f"{i} drawtext reinit text={text}, drawbox color {colour};\n")
        graph = (f"color=c=black:s={size}:r=1:d={len(group)},sendcmd=f=comandos.txt,"
                 f"drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill,"
                 f"drawtext=fontfile={FONT}:text='{group[0][1]}':fontcolor=white:fontsize=h/3:"
                 f"x=(w-tw)/2:y=(h-th)/2")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-start_number", "0",
                        "%04d" + ext], check=True, cwd=work)  # no folder name inside the graph
        for i, (path, _, _, cached) in enumerate(group):
            drawn = os.path.join(work, f"{i:04d}{ext}")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(drawn, path)
            if cached:
                # Another run may be writing the same picture: each writes its own file, then renames.
                os.makedirs(PICTURE_CACHE, exist_ok=True)
                part = f"{cached}.{os.getpid()}"
                shutil.copyfile(drawn, part)
                os.replace(part, cached)


def initials(name):
    """The first letters of a name's first two words, leaving out the lower-case ones that
    join them: "RP" for "Robôs de Papel"."""
    words = [w for w in name.split() if w[:1].isalpha()]
    main = [w for w in words if w[0].isupper()] or words
    return "".join(w[0] for w in main[:2]).upper()


def station_initials(name):
    """A station's logo letters: those of the name after "Rádio", which every name shares."""
    return initials(name[len("Rádio "):] if name.startswith("Rádio ") else name)


# The radios' streams, made by tools/demo.py: under "streams/", which the service plays on
# as live streams (scripts/run), so a station never ends.
RADIO_FOLDER = "streams/radios"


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
        make_logo(os.path.join(root, "logos", f"{s}.png"), station_initials(name), "indigo")
        radio_lines.append(f"{name} | {address}/{RADIO_FOLDER}/{s}.m3u8 | {address}/logos/{s}.png")
    with open(os.path.join(mirror, "vod", "radios.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(radio_lines) + "\n")
    write_vod(os.path.join(mirror, "vod"), address)
    write_film_database(root)
    write_posters(root)
    write_resolver(root, address)


SECTION_FOLDER = "secoes"  # the "pasta_secoes" that scripts/run writes
# Every on-demand stream lasts ten minutes: the player keeps a title's progress from 60 s to
# two minutes before its end, so a title left after a few minutes resumes. Running times
# and markers are told from this length.
VOD_SECONDS = 600
VOD_MINUTES = VOD_SECONDS // 60
# The first series' markers: an opening after a few seconds, and the credits over the last
# half minute, where the next-episode countdown starts and an episode counts as watched.
INTRO_MS = (5_000, 35_000)
CREDITS_START_MS = (VOD_SECONDS - 30) * 1000
# The on-demand streams (under "vod-streams/"), made by tools/demo.py.
VOD_STREAMS = ["filme-aurora", "filme-cidade", "filme-cidade-leg", "vale-1-1", "vale-1-2",
               "vale-1-3", "raposa-1-1", "raposa-1-2", "jardim-1-1"]

# The on-demand titles: (name, years before the current one or a fixed date, genres,
# poster colour). Enough recent titles and titles per genre for every page to fill its
# release and genre rows; the streams are shared.
FILMS = [
    ("Aurora Boreal (2021)", "2021-05-04", "Aventura", "midnightblue"),
    ("Cidade Submersa", "2019-01-01", "Drama", "teal"),
    ("Maré Alta", 0, "Ação, Aventura", "steelblue"),
    ("Estrada Vermelha", 0, "Ação, Drama", "firebrick"),
    ("Noite de Estreia", 1, "Comédia, Drama", "darkmagenta"),
    ("O Último Farol", 1, "Drama, Aventura", "darkslategray"),
    ("Passos na Neve", 1, "Aventura, Ação", "lightslategray"),
    ("Risco Duplo", "2023-08-08", "Ação", "orangered"),
    ("Casa dos Espelhos", "2022-10-31", "Terror, Drama", "black"),
    ("Sol de Inverno", "2020-07-07", "Comédia, Aventura", "goldenrod"),
    ("Ponte Quebrada", "2018-03-03", "Ação, Drama", "sienna"),
    ("Rota de Fuga", "2017-09-09", "Ação, Aventura", "olive"),
    ("Amor em Lisboa", "2016-02-14", "Romance, Comédia", "palevioletred"),
]
SERIES = [
    ("Vale Escuro", "2020-02-02", "Suspense, Drama", "darkolivegreen"),
    ("Ondas do Sul", 0, "Drama, Suspense", "dodgerblue"),
    ("Fronteira Norte", 0, "Suspense, Drama", "slateblue"),
    ("Doutores de Plantão", 1, "Drama", "mediumseagreen"),
    ("Segredos da Vila", 1, "Suspense, Drama", "saddlebrown"),
    ("Linha Direta", "2022-06-06", "Suspense, Drama", "darkcyan"),
    ("Casa Cheia", "2021-04-04", "Comédia, Drama", "coral"),
    ("Agentes da Madrugada", "2019-09-19", "Suspense, Ação", "indigo"),
    ("Amores de Verão", "2018-12-12", "Romance, Comédia", "hotpink"),
]
# Section titles carry their year in the name, as the section lists do.
ANIMES = [
    ("Pequena Raposa", None, "Animação, Aventura", "darkorange"),
    ("Lâmina Celeste", 0, "Animação, Aventura", "deepskyblue"),
    ("Robôs de Papel", 0, "Animação, Aventura", "gray"),
    ("Ilha dos Dragões", 1, "Animação, Aventura", "forestgreen"),
    ("Escola de Magos", 1, "Animação, Aventura", "mediumpurple"),
    ("Vento Leste", None, "Animação, Aventura", "cadetblue"),
]
DORAMAS = [
    ("Jardim de Inverno", None, "Romance, Drama", "lightseagreen"),
    ("Cartas para Seul", 0, "Romance, Drama", "crimson"),
    ("Chuva de Primavera", 0, "Romance, Drama", "mediumvioletred"),
    ("Amor de Primavera", 1, "Romance, Drama", "plum"),
    ("O Chef da Rua 9", 1, "Romance, Drama", "chocolate"),
    ("Lua de Xangai", None, "Romance, Drama", "maroon"),
]


def picture_name(name):
    plain = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode().lower()
    return "-".join("".join(c if c.isalnum() else " " for c in plain).split()) + ".png"


def dated(when, year, day):
    """A fixed date, or a date this year or last (when is 0 or 1); later rows are newer."""
    return when if isinstance(when, str) else f"{year - when}-03-{day:02d}"


def section_name(name, when, year):
    return name if when is None else f"{name} ({year - when})"


# Per kind: its highlight letter, its titles, the title of its highlight row and, for the
# section kinds, the section list file and the streams of its episodes.
KINDS = [
    ("f", FILMS, "Filmes em alta", None),
    ("s", SERIES, "Séries do momento", None),
    ("a", ANIMES, "Animes da temporada", ("links-animes.txt", ["raposa-1-1", "raposa-1-2"])),
    ("d", DORAMAS, "Doramas para maratonar", ("links-doramas.txt", ["jardim-1-1"])),
]


def write_vod(vod, address, year=None):
    """One base "A" with the films and series above, their season files, both section
    lists, the highlights, the search list and the title sheets with their covers (from
    the image host, under "imagens-filmes/"). Streams are the service's files
    tools/demo.py makes (numbered links through base 0)."""
    year = year or time.localtime().tm_year

    def put(name, text):
        path = os.path.join(vod, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    # The names as the lists show them: section titles carry their year.
    shown = {k: [section_name(n, w, year) if section else n for n, w, *_ in table]
             for k, table, _, section in KINDS}
    put("indice.txt", f"base: 0 {address}/vod-streams/\nA\t{len(FILMS) + len(SERIES)}\tDemo\n")
    films = ["Aurora Boreal (2021)\tdub=0:filme-aurora.m3u8\n",
             "Cidade Submersa\tdub=0:filme-cidade.m3u8\tleg=0:filme-cidade-leg.m3u8\n"]
    films += [f"{n}\tdub=0:filme-aurora.m3u8\n" for n in shown["f"][2:]]
    put("filmes-A.txt", "".join(films))
    put("reservado-A.txt", "")
    put("series-A.txt", "Vale Escuro\tDublado\t1\t3\n" +
        "".join(f"{n}\tDublado\t1\t2\n" for n in shown["s"][1:]))
    put("series-A-1.txt", "@Vale Escuro\tDublado\n" + "".join(
        f"1\t{e}\tdub\t0:vale-1-{e}.m3u8\n" for e in (1, 2, 3)) + "".join(
        f"@{n}\tDublado\n1\t1\tdub\t0:vale-1-1.m3u8\n1\t2\tdub\t0:vale-1-2.m3u8\n"
        for n in shown["s"][1:]))
    for k, _, _, section in KINDS:
        if section:
            file, streams = section
            put(f"{SECTION_FOLDER}/{file}", "".join(
                f"@{n}\tLegendado\n" + "".join(f"1\t{e}\tleg\t0:{s}.m3u8\n"
                                                for e, s in enumerate(streams, start=1))
                for n in shown[k]))
    highlights = [f"capa: {address}/t/p/w342/\n", "fila\tEm destaque\n",
                  "f\tAurora Boreal (2021)\tA\t\taurora.png\n",
                  "s\tVale Escuro\tA\tDublado\tvale.png\n",
                  f"f\t{FILMS[2][0]}\tA\t\t{picture_name(FILMS[2][0])}\n",
                  f"a\t{shown['a'][0]}\t\t\t{picture_name(ANIMES[0][0])}\n",
                  f"d\t{shown['d'][1]}\t\t\t{picture_name(DORAMAS[1][0])}\n"]
    for k, table, title, section in KINDS:
        highlights.append(f"fila\t{title}\n")
        base, label = ("", "") if section else ("A", "Dublado" if k == "s" else "")
        for name, row in list(zip(shown[k], table))[2:7]:
            highlights.append(f"{k}\t{name}\t{base}\t{label}\t{picture_name(row[0])}\n")
    put("destaques.txt", "".join(highlights))
    put("busca.txt", "".join(f"{n}\t{k}\tA\t{dated(w, year, 10 + i)}\n"
                             for k, table, _, section in KINDS if not section
                             for i, (n, w, *_) in enumerate(table)))
    sheets = [f"capa: {address}/t/p/w342/\n"]
    for k, table, _, _ in KINDS:
        for i, (name, (n, _, genres, _)) in enumerate(zip(shown[k], table)):
            sheet = re.sub(r" \(\d{4}\)$", "", name)
            sheets.append(f"{'f' if k == 'f' else 's'}\t{sheet}\t{title_id(k, i, n)}\t"
                          f"{picture_name(n)}\t{genres}\n")
    put("fichas.txt", "".join(sheets))


def write_posters(root):
    """A poster per on-demand title, each in its own colour, with its initials."""
    for _, table, _, _ in KINDS:
        for n, _, _, colour in table:
            make_logo(os.path.join(root, "imagens-filmes", picture_name(n)), initials(n), colour,
                      "200x300")


# Film-database ids: the first titles keep the ids the resolver's routes name; the others
# count up from a base per kind, clear of the ids test fixtures add.
FIXED_IDS = {"Aurora Boreal (2021)": 101, "Cidade Submersa": 102, "Vale Escuro": 201}
ID_BASES = {"f": 1000, "s": 2000, "a": 3000, "d": 4000}


def title_id(kind, index, name):
    return FIXED_IDS.get(name, ID_BASES[kind] + index + 1)


OVERVIEWS = {
    "Maré Alta": "Uma pescadora enfrenta a maior ressaca do século para salvar o porto da vila.",
    "Estrada Vermelha": "Dois irmãos cruzam o sertão num caminhão roubado, com a polícia no retrovisor.",
    "Noite de Estreia": "Tudo dá errado na primeira noite de uma peça escrita às pressas.",
    "O Último Farol": "O faroleiro de uma ilha esquecida recebe uma visita que muda a sua rotina.",
    "Passos na Neve": "Perdidos numa nevasca, três amigos seguem pegadas que não deviam existir.",
    "Risco Duplo": "Uma dublê descobre que o assalto do filme em que trabalha é de verdade.",
    "Casa dos Espelhos": "Uma família herda um casarão onde os reflexos demoram a sair da sala.",
    "Sol de Inverno": "Um hotel de praia vazio em julho e um gerente disposto a tudo para enchê-lo.",
    "Ponte Quebrada": "Uma engenheira corre contra o tempo para reabrir a única ponte da cidade.",
    "Rota de Fuga": "Um motorista de aplicativo vira peça-chave numa fuga pelo litoral.",
    "Amor em Lisboa": "Uma tradutora e um livreiro, num verão de mal-entendidos em Lisboa.",
    "Ondas do Sul": "Uma rádio pirata no litoral sul guarda um segredo de família.",
    "Fronteira Norte": "Uma agente federal investiga desaparecimentos numa cidade de fronteira.",
    "Doutores de Plantão": "Os plantões, os erros e as amizades de residentes num hospital público.",
    "Segredos da Vila": "Numa vila de pescadores, cada carta antiga desenterra um crime.",
    "Linha Direta": "Uma central de emergência atende chamadas que parecem vir do futuro.",
    "Casa Cheia": "Quatro gerações dividem um apartamento pequeno demais.",
    "Agentes da Madrugada": "Uma equipe noturna resolve os casos que o dia esqueceu.",
    "Amores de Verão": "Turistas e moradores se encontram e se perdem numa praia do Nordeste.",
    "Pequena Raposa": "Uma raposa pequena parte em viagem para reacender as lanternas da floresta.",
    "Lâmina Celeste": "Uma aprendiz de ferreira forja a espada que pode cortar o céu.",
    "Robôs de Papel": "Crianças dobram robôs de papel que ganham vida nas noites de chuva.",
    "Ilha dos Dragões": "Um carteiro entrega cartas numa ilha onde moram os últimos dragões.",
    "Escola de Magos": "O primeiro ano de uma turma de magos que ainda não sabe fazer mágica.",
    "Vento Leste": "Uma piloto de planador persegue o vento que levou o seu irmão.",
    "Jardim de Inverno": "Uma florista e um pianista dividem uma estufa durante o inverno.",
    "Cartas para Seul": "Cartas trocadas por engano unem dois desconhecidos em cidades diferentes.",
    "Chuva de Primavera": "Um reencontro de escola, dez anos depois, debaixo da mesma chuva.",
    "Amor de Primavera": "Dois vizinhos de varanda se apaixonam sem nunca se verem de perto.",
    "O Chef da Rua 9": "Um chef famoso recomeça num restaurante de bairro à beira da falência.",
    "Lua de Xangai": "Uma jornalista segue em Xangai a pista de um amor de outro século.",
}
# The demo's people: (id, name, trade, place of birth, birthday, picture colour). Ana Demo
# is in the first films' casts; the others play in the first few titles of each kind.
PEOPLE = [(901, "Ana Demo", "Atriz", "Recife", "1990-03-01", "sienna"),
          (911, "Bruno Demo", "Ator", "Porto Alegre", "1985-07-12", "steelblue"),
          (912, "Carla Demo", "Atriz", "Belém", "1993-11-02", "darkred"),
          (913, "Davi Demo", "Ator", "Salvador", "1978-01-25", "darkgreen")]
CHARACTERS = ["Tomás", "Rita", "Nina", "Otávio", "Bia", "Jonas", "Lia", "Caio"]
CAST_PER_KIND = 3  # titles of each kind with a cast


def person_picture(name):
    """"ana.png" for "Ana Demo"."""
    return picture_name(name.split()[0])


def title_records(year=None):
    """Every demo title's film-database record: (kind letter, id, record)."""
    year = year or time.localtime().tm_year
    people = PEOPLE[1:]
    out = []
    for k, table, _, _ in KINDS:
        with_cast = 0
        for i, (n, when, genres, _) in enumerate(table):
            if n in FIXED_IDS:
                continue  # written below, with their fuller records
            date = dated(when, year, 10 + i) if when is not None else f"{year - 3}-04-{10 + i:02d}"
            record = {"overview": OVERVIEWS[re.sub(r" \(\d{4}\)$", "", n)],
                      "genres": [{"name": g} for g in genres.split(", ")],
                      "poster_path": "/" + picture_name(n), "vote_average": round(6 + (i % 7) * 0.4, 1)}
            if with_cast < CAST_PER_KIND:
                with_cast += 1
                pair = [people[(i + j) % len(people)] for j in (0, 1)]
                record["credits"] = {
                    "cast": [{"id": p[0], "name": p[1], "character": CHARACTERS[(i + j) % len(CHARACTERS)],
                              "profile_path": "/" + person_picture(p[1])} for j, p in enumerate(pair)],
                    "crew": [{"job": "Director", "name": "Rui Demo"}] if k == "f" else []}
            if k == "f":
                record.update({"release_date": date, "runtime": VOD_MINUTES})
            else:
                record.update({"first_air_date": date, "episode_run_time": [VOD_MINUTES],
                               "number_of_seasons": 1, "created_by": [{"name": "Rui Demo"}]})
            out.append((k, title_id(k, i, n), record))
    return out


# Episode names, dealt out along each series' episodes; the first series has its own.
EPISODE_NAMES = ["O Começo", "Sinais na Estrada", "A Noite Mais Longa", "Cartas na Mesa",
                 "O Que Ficou", "Ventos Contrários", "A Volta", "Portas Fechadas", "Maré Cheia"]
FIRST_SERIES_EPISODES = ["A Chegada ao Vale", "Luzes na Mata", "Ninguém Dorme"]
STILL_SIZE = "320x180"


def episode_count(kind, name):
    """How many episodes of season 1 the lists give a series, anime or drama."""
    if kind == "s":
        return 3 if name == "Vale Escuro" else 2
    return len(next(section for k, _, _, section in KINDS if k == kind)[1])


def still_name(name, episode):
    """"vale-escuro-1-2.png": an episode's picture under "imagens-filmes/"."""
    return f"{picture_name(name)[:-4]}-1-{episode}.png"


def season_records():
    """Season 1 of every demo series, anime and drama as the film database gives it: per
    episode its number, name, overview, running time and still. (id, record, [(still file,
    picture text, colour)])."""
    out = []
    for k, table, _, _ in KINDS:
        if k == "f":
            continue
        for i, (n, _, _, colour) in enumerate(table):
            episodes, stills = [], []
            for e in range(1, episode_count(k, n) + 1):
                title = (FIRST_SERIES_EPISODES[e - 1] if n == "Vale Escuro"
                         else EPISODE_NAMES[(2 * i + e - 1) % len(EPISODE_NAMES)])
                still = still_name(n, e)
                episodes.append({"episode_number": e, "season_number": 1, "name": title,
                                 "overview": f"{n}, episódio {e}: {title.lower()}.",
                                 "runtime": VOD_MINUTES, "still_path": "/" + still})
                stills.append((still, f"{initials(n)}{e}", colour))
            out.append((title_id(k, i, n), {"season_number": 1, "episodes": episodes}, stills))
    return out


def write_film_database(root):
    """Every demo title's facts as the fixture's fake film database serves them (ids of
    "fichas.txt"), with the people of their casts, the seasons of the series, their
    pictures under "imagens-filmes/", and the first series' markers."""
    def put(rel, doc):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False, indent=1)

    pictures = os.path.join(root, "imagens-filmes")
    for name, text, colour in [("aurora.png", "AB", "midnightblue"), ("cidade.png", "CS", "teal"),
                               ("vale.png", "VE", "darkolivegreen"), ("ana.png", "AM", "sienna")]:
        make_logo(os.path.join(pictures, name), text, colour)
    for _, name, _, _, _, colour in PEOPLE[1:]:
        make_logo(os.path.join(pictures, person_picture(name)), initials(name), colour)
    cast = [{"id": 901, "name": "Ana Demo", "character": "Lia", "profile_path": "/ana.png"}]
    crew = [{"job": "Director", "name": "Rui Demo"}, {"job": "Screenplay", "name": "Bia Demo"},
            {"job": "Writer", "name": "Bia Demo"}]
    put("3/movie/101.json", {
        "overview": "Uma expedição ao norte atrás das luzes do céu.", "tagline": "Siga a luz.",
        "release_date": "2021-05-04", "runtime": VOD_MINUTES, "vote_average": 7.4,
        "genres": [{"name": "Aventura"}], "poster_path": "/aurora.png",
        "backdrop_path": "/aurora.png", "production_companies": [{"name": "Quorvex Filmes"}],
        "credits": {"cast": cast, "crew": crew},
        "release_dates": {"results": [{"iso_3166_1": "BR",
                                       "release_dates": [{"certification": "12"}]}]},
        "images": {"logos": []}})
    put("3/movie/102.json", {
        "overview": "Uma cidade inteira debaixo d'água.", "release_date": "2019-01-01",
        "runtime": VOD_MINUTES, "vote_average": 6.8, "genres": [{"name": "Drama"}],
        "poster_path": "/cidade.png", "credits": {"cast": cast, "crew": crew[:1]}})
    put("3/tv/201.json", {
        "overview": "Num vale escuro, ninguém dorme.", "first_air_date": "2020-02-02",
        "episode_run_time": [VOD_MINUTES], "number_of_seasons": 1, "vote_average": 8.1,
        "genres": [{"name": "Suspense"}], "poster_path": "/vale.png",
        "created_by": [{"name": "Rui Demo"}], "credits": {"cast": cast, "crew": []},
        "content_ratings": {"results": [{"iso_3166_1": "BR", "rating": "14"}]}})
    credits = {901: [{"id": 101, "media_type": "movie", "character": "Lia", "popularity": 9,
                      "poster_path": "/aurora.png"},
                     {"id": 201, "media_type": "tv", "character": "Lia", "popularity": 8}]}
    for k, ident, record in title_records():
        put(f"3/{'movie' if k == 'f' else 'tv'}/{ident}.json", record)
        for c in record.get("credits", {}).get("cast", []):
            credits.setdefault(c["id"], []).append({
                "id": ident, "media_type": "movie" if k == "f" else "tv", "character": c["character"],
                "popularity": 5, "poster_path": record["poster_path"]})
    for ident, name, trade, place, birthday, _ in PEOPLE:
        put(f"3/person/{ident}.json", {
            "name": name, "biography": f"{trade} da demonstração.", "birthday": birthday,
            "known_for_department": "Acting", "place_of_birth": place,
            "profile_path": "/" + person_picture(name)})
        put(f"3/person/{ident}/combined_credits.json", {"cast": credits.get(ident, [])})
    # The seasons, with their episodes' names, running times and stills.
    for ident, season, stills in season_records():
        put(f"3/tv/{ident}/season/1.json", season)
        for file, text, colour in stills:
            make_logo(os.path.join(pictures, file), text, colour, STILL_SIZE)
    for e in (1, 2, 3):
        put(f"v3/media/201-1-{e}.json", {"intro": [{"start_ms": INTRO_MS[0], "end_ms": INTRO_MS[1]}],
                                         "credits": [{"start_ms": CREDITS_START_MS}]})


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


# The demo's matches: (home, away, league, start in hours from now, score and clock when
# live). Each team has a logo of its own colour.
MATCHES = [
    ("Quorvex FC", "Atlético Demo", "Liga Demo", -0.5, ("1 x 0", "32'")),
    ("Esporte Clube Teste", "União Exemplo", "Liga Demo", 1, None),
    ("Real Amostra", "Sporting Modelo", "Copa Demo", 26, None),
]
TEAM_COLOURS = {"Quorvex FC": "yellow", "Atlético Demo": "springgreen",
                "Esporte Clube Teste": "tomato", "União Exemplo": "aqua",
                "Real Amostra": "violet", "Sporting Modelo": "lime"}


def team_logo_name(team):
    return "time-" + picture_name(team)


def write_events(root, address, channel, now):
    """Sports events on the demo's sports channel: one live, one soon, one tomorrow."""
    import json
    import time as _time
    iso = lambda t: _time.strftime("%Y-%m-%dT%H:%M:%SZ", _time.gmtime(t))  # noqa: E731
    events = []
    for home, away, league, hours, live in MATCHES:
        teams = {}
        for side, team in (("home", home), ("away", away)):
            make_logo(os.path.join(root, "logos", team_logo_name(team)), initials(team),
                      TEAM_COLOURS[team])
            teams[side] = {"name": team, "image": f"{address}/logos/{team_logo_name(team)}"}
        event = {"players": [channel], "time_start": iso(now + hours * 3600),
                 "league": {"name": league}, "teams": teams}
        if live:
            event.update({"estado": "in", "placar": live[0], "tempo": live[1]})
        events.append(event)
    runtime = os.path.join(root, "mirror", "runtime")
    os.makedirs(runtime, exist_ok=True)
    with open(os.path.join(runtime, "eventos.json"), "w", encoding="utf-8") as f:
        json.dump(events, f, ensure_ascii=False, indent=1)
