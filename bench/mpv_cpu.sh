#!/usr/bin/env bash
# Plays the same 1080p H.264 file for N seconds (default 30) in Quorvex's window and in
# mpv itself, both under one private Xvfb, same window size (1280x720), software decoding,
# no upscaling level, no sound card (null audio output), and reports the CPU seconds of
# each and their ratio. mpv runs twice: with its own defaults, and with the picture and audio
# options Quorvex fixes for every player (deband, downscaling filters, loudness filter...),
# which separates the cost of those options from the cost of playing inside our window.
# Under Xvfb OpenGL is Mesa's llvmpipe, so GPU work shows up as CPU time too.
# The machine is shared, so the sides run in alternating rounds (Quorvex, mpv with our
# options, mpv defaults) and the figures are medians over the rounds; the ratio is the
# median of each round's own ratio. The load average is printed beside the result.
# Needs: a build (build/mpv_reproducao_bench, or the one QUORV_BENCH_BIN names), ffmpeg, Xvfb, mpv.
#   bench/mpv_cpu.sh [seconds] [rounds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
rounds=${2:-5}
bench="${QUORV_BENCH_BIN:-$top/build/mpv_reproducao_bench}"
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
command -v mpv >/dev/null || { echo "mpv is not installed (apt-get install mpv)" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

file="$work/teste-1080p.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$((secs + 5))" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((secs + 5))" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k "$file"

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display_number <&3
export DISPLAY=":$display_number"

cpu_of() {  # runs a command, prints its user+system CPU seconds (children included)
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk 'END {printf "%.2f", $1 + $2}' "$work/time"
}

quorvex_cpu() {
  local out="$work/quorvex.json"
  QUORV_BENCH_ARQUIVO="$file" QUORV_BENCH_SEGUNDOS="$secs" \
    "$bench" --benchmark_format=json --benchmark_out="$out" >/dev/null 2>&1
  python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print("%.2f" % b["cpu_s"])' "$out"
}

# --gpu-sw: mpv refuses a software OpenGL renderer without it.
mpv_base=(mpv --no-config --really-quiet --gpu-sw --vo=gpu --gpu-api=opengl --hwdec=no --ao=null
  --geometry=1280x720 --length="$secs")
quorvex_set=(--profile=low-latency --vd-lavc-threads=0 --cache=yes --demuxer-max-bytes=64MiB
  --af=loudnorm=I=-16:TP=-1.5:LRA=11 --fbo-format=rgba16f --correct-downscaling=yes
  --linear-downscaling=yes --dscale=mitchell --deband=yes --deband-iterations=2 --deband-threshold=24
  --deband-range=16 --deband-grain=4 --dither-depth=auto --scale=bilinear --cscale=bilinear)

q_all=() m_all=() m2_all=()
echo "load before: $(uptime | sed 's/.*load/load/')"
for ((r = 1; r <= rounds; ++r)); do
  q=$(quorvex_cpu)
  m2=$(cpu_of "${mpv_base[@]}" "${quorvex_set[@]}" "$file")
  m=$(cpu_of "${mpv_base[@]}" "$file")
  echo "round $r: quorvex $q s, mpv same options $m2 s, mpv defaults $m s"
  q_all+=("$q") m_all+=("$m") m2_all+=("$m2")
done
echo "load after:  $(uptime | sed 's/.*load/load/')"

python3 - "$secs" "${q_all[*]}" "${m2_all[*]}" "${m_all[*]}" <<'PY'
import statistics, sys
secs = sys.argv[1]
q, m2, m = ([float(x) for x in a.split()] for a in sys.argv[2:5])
med = statistics.median
print(f"seconds played:                       {secs}, {len(q)} rounds, medians")
print(f"quorvex cpu (s):                      {med(q):.2f}")
print(f"mpv, quorvex's options, cpu (s):      {med(m2):.2f}")
print(f"mpv, its defaults, cpu (s):           {med(m):.2f}")
print(f"ratio quorvex / mpv same options:     {med(a / b for a, b in zip(q, m2)):.2f}")
print(f"ratio quorvex / mpv defaults:         {med(a / b for a, b in zip(q, m)):.2f}")
PY
