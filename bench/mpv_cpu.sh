#!/usr/bin/env bash
# Plays the same 1080p H.264 file for N seconds (default 30) in Quorvex's window and in
# mpv itself, both under one private Xvfb, same window size (1280x720), software decoding,
# no upscaling level, no sound card (null audio output), and reports the CPU seconds of
# each and their ratio. mpv runs twice: with its own defaults, and with every option
# Quorvex's player sets on libmpv (read from the bench program) plus libmpv's own defaults,
# which separates the cost of those options from the cost of playing inside our window.
# Under Xvfb OpenGL is Mesa's llvmpipe, so GPU work shows up as CPU time too.
# The machine is shared, so the sides run in alternating rounds (Quorvex, mpv with our
# options, mpv defaults) and the figures are medians over the rounds; the ratio is the
# median of each round's own ratio. The load average is printed beside the result.
# With these options a software renderer may not draw every picture of a 1080p file: both
# sides drop late pictures, as many as the machine's load makes them: the CPU per picture
# shown (pictures played less pictures dropped) is printed beside the totals.
# "ao-vivo" plays the same pictures as a live channel instead: an endless HLS playlist (2-s
# segments, the file looped and cut in real time) served on 127.0.0.1, which our side loads
# as the App loads a channel; each side then plays for the seconds given, and the pictures
# shown count from the position's steps forward (a live stream's position jumps once at
# the start).
# QUORV_BENCH_TELA (aovivo: the live page drawn over the picture; duas: the two screens, two
# players) reaches our side only: mpv's figures stay those of one picture alone.
# Needs: a build (build/mpv_reproducao_bench, or the one QUORV_BENCH_BIN names), ffmpeg, Xvfb, mpv.
#   bench/mpv_cpu.sh [seconds] [rounds] [filme|ao-vivo]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
rounds=${2:-5}
mode=${3:-filme}
case $mode in filme | ao-vivo) ;; *) echo "mode: filme or ao-vivo" >&2; exit 1 ;; esac
bench="${QUORV_BENCH_BIN:-$top/build/mpv_reproducao_bench}"
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
command -v mpv >/dev/null || { echo "mpv is not installed (apt-get install mpv)" >&2; exit 1; }

work=$(mktemp -d)
stop_all() {
  for pid in ${xvfb_pid:-} ${feed_pid:-} ${server_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

file="$work/teste-1080p.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$((secs + 5))" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((secs + 5))" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k "$file"

if [ "$mode" = ao-vivo ]; then
  # The feed copies the pictures (no encoding) in real time into a sliding playlist.
  mkdir "$work/canal"
  ffmpeg -nostdin -v error -re -stream_loop -1 -i "$file" -c copy -f hls -hls_time 2 \
    -hls_list_size 6 -hls_flags delete_segments+omit_endlist "$work/canal/canal.m3u8" &
  feed_pid=$!
  python3 - "$work/canal" "$work/porta" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
  server_pid=$!
  for _ in $(seq 100); do
    segments=$(grep -c '^canal' "$work/canal/canal.m3u8" 2>/dev/null || true)
    [ -s "$work/porta" ] && [ "${segments:-0}" -ge 3 ] && break
    sleep 0.1
  done
  [ -s "$work/porta" ] || { echo "the channel's server did not start" >&2; exit 1; }
  file="http://127.0.0.1:$(cat "$work/porta")/canal.m3u8"
fi

# A high display number of our own: the lowest free one (what -displayfd takes) is what
# test servers on a shared machine take too, and a server that later takes over its socket
# left mpv waiting for a connection that never came.
xvfb_pid=
for _ in 1 2 3 4 5; do
  display_number=$((RANDOM % 20000 + 10000))
  [ -e "/tmp/.X$display_number-lock" ] || [ -e "/tmp/.X11-unix/X$display_number" ] && continue
  Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    [ -S "/tmp/.X11-unix/X$display_number" ] && break
    sleep 0.1
  done
  [ -S "/tmp/.X11-unix/X$display_number" ] && kill -0 "$xvfb_pid" 2>/dev/null && break
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[ -n "$xvfb_pid" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

cpu_of() {  # runs a command, prints its user+system CPU seconds (children included)
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk 'END {printf "%.2f", $1 + $2}' "$work/time"
}

# A loaded machine makes both sides drop late pictures, and a dropped picture costs no
# drawing: the CPU figures mean something only beside the pictures each side dropped.
# mpv tells them to this small script (the last value seen before it quits).
# And the media seconds played, from the first position (a live channel starts anywhere); a
# live channel plays until the seconds asked for have passed.
cat >"$work/drops.lua" <<'LUA'
local drops, played, last = 0, 0, nil
mp.observe_property("frame-drop-count", "number", function(_, v) if v then drops = v end end)
-- Steps forward of under a second: a live stream's position jumps once it knows where it is.
mp.observe_property("time-pos", "number", function(_, v)
  if v and last and v > last and v - last < 1 then played = played + (v - last) end
  last = v
end)
local limit = tonumber(os.getenv("QUORV_MPV_LIMITE") or "")
if limit then mp.add_timeout(limit, function() mp.command("quit") end) end
mp.register_event("shutdown", function()
  local f = io.open(os.getenv("QUORV_MPV_DROPS"), "w")
  f:write(string.format("%d %.2f\n", drops, played))
  f:close()
end)
LUA

mpv_cpu() {  # prints mpv's CPU seconds, the pictures it dropped and the media seconds played
  echo "-1 0" >"$work/drops"
  local cpu limit=
  [ "$mode" = ao-vivo ] && limit=$secs
  cpu=$(QUORV_MPV_DROPS="$work/drops" QUORV_MPV_LIMITE="$limit" cpu_of "${mpv_base[@]}" \
    --scripts="$work/drops.lua" "$@")
  echo "$cpu $(cat "$work/drops")"
}

quorvex_cpu() {
  local out="$work/quorvex.json"
  QUORV_BENCH_ARQUIVO="$file" QUORV_BENCH_SEGUNDOS="$secs" \
    "$bench" --benchmark_format=json --benchmark_out="$out" >/dev/null 2>&1
  # CPU seconds, pictures dropped, media seconds played, then the window's paints, GUI
  # frames built and pictures libmpv drew.
  python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]
print("%.2f %d %.2f %d %d %d" % (b["cpu_s"], b["dropped"], b["played_s"], b["presented"], b["built"],
                                b["mpv_frames"]))' "$out"
}

# --gpu-sw: mpv refuses a software OpenGL renderer without it.
mpv_base=(mpv --no-config --really-quiet --gpu-sw --vo=gpu --gpu-api=opengl --hwdec=no --ao=null
  --geometry=1280x720)
[ "$mode" = filme ] && mpv_base+=(--length="$secs")
# Our side is libmpv, whose own defaults differ from mpv's here (config=no is --no-config):
# no on-screen controller script, no terminal, no default key bindings or window input.
libmpv_defaults=(--terminal=no --input-terminal=no --input-default-bindings=no
  --input-vo-keyboard=no --input-media-keys=no --osc=no)
# Every option the player sets at creation, as the bench program (the player's own code)
# lists it; left out: vo (mpv draws in a window of its own) and idle (mpv must end at
# --length). The bench's player also sets ao=null after creation, as mpv_base does.
quorvex_set=("${libmpv_defaults[@]}")
while IFS= read -r option; do
  case ${option%%=*} in
    vo | idle) ;;
    *) quorvex_set+=("--$option") ;;
  esac
done < <("$bench" --mpv-options)
[ ${#quorvex_set[@]} -gt ${#libmpv_defaults[@]} ] || { echo "$bench --mpv-options listed nothing" >&2; exit 1; }
[ -n "${QUORV_BENCH_VERBOSE:-}" ] && printf 'mpv, same options: %s\n' "${quorvex_set[*]}"

q_all=() m_all=() m2_all=() qd_all=() md_all=() m2d_all=() qp_all=() mp_all=() m2p_all=()
echo "mode: $mode, load before: $(uptime | sed 's/.*load/load/')"
for ((r = 1; r <= rounds; ++r)); do
  read -r q qd qp presented built drawn < <(quorvex_cpu)
  read -r m2 m2d m2p < <(mpv_cpu "${quorvex_set[@]}" "$file")
  read -r m md mp < <(mpv_cpu "$file")
  echo "round $r: quorvex $q s, $qd dropped in $qp s (painted $presented, built $built," \
    "mpv drew $drawn);" \
    "mpv same options $m2 s, $m2d dropped in $m2p s; mpv defaults $m s, $md dropped in $mp s"
  q_all+=("$q") m_all+=("$m") m2_all+=("$m2") qd_all+=("$qd") md_all+=("$md") m2d_all+=("$m2d")
  qp_all+=("$qp") mp_all+=("$mp") m2p_all+=("$m2p")
done
echo "load after:  $(uptime | sed 's/.*load/load/')"

python3 - "$secs" "${q_all[*]}" "${m2_all[*]}" "${m_all[*]}" "${qd_all[*]}" "${m2d_all[*]}" \
  "${md_all[*]}" "${qp_all[*]}" "${m2p_all[*]}" "${mp_all[*]}" <<'PY'
import statistics, sys
secs = float(sys.argv[1])
q, m2, m, qd, m2d, md, qp, m2p, mp = ([float(x) for x in a.split()] for a in sys.argv[2:11])
med = statistics.median
fps = 30  # the file's rate
# Pictures on screen: those played less those dropped.
shown = lambda played, dropped: [max(1.0, p * fps - d) for p, d in zip(played, dropped)]
q_shown, m2_shown, m_shown = shown(qp, qd), shown(m2p, m2d), shown(mp, md)
per = lambda cpu, n: [a / b for a, b in zip(cpu, n)]
q_per, m2_per, m_per = per(q, q_shown), per(m2, m2_shown), per(m, m_shown)
# Pictures dropped beyond mpv's with its defaults, in percent of the pictures played.
extra = [100 * (a / max(1.0, p * fps) - b / max(1.0, pm * fps)) for a, p, b, pm in zip(qd, qp, md, mp)]
print(f"seconds played:                       {sys.argv[1]}, {len(q)} rounds, medians")
print(f"quorvex cpu (s):                      {med(q):.2f}, {med(qd):.0f} pictures dropped")
print(f"mpv, quorvex's options, cpu (s):      {med(m2):.2f}, {med(m2d):.0f} pictures dropped")
print(f"mpv, its defaults, cpu (s):           {med(m):.2f}, {med(md):.0f} pictures dropped")
print(f"ratio quorvex / mpv same options:     {med(a / b for a, b in zip(q, m2)):.2f}")
print(f"cpu per picture shown (ms):           quorvex {1000 * med(q_per):.0f}, "
      f"mpv same options {1000 * med(m2_per):.0f}, mpv defaults {1000 * med(m_per):.0f}")
print(f"ratio per picture shown:              {med(a / b for a, b in zip(q_per, m2_per)):.2f}")
print(f"ratio per picture shown, mpv defaults: {med(a / b for a, b in zip(q_per, m_per)):.2f}")
print(f"dropped beyond mpv defaults (%):      {med(extra):.1f}")
print(f"ratio quorvex / mpv defaults:         {med(a / b for a, b in zip(q, m)):.2f}")
PY
