#!/usr/bin/env bash
# The peer race: renders the patch of bench/peer/ with exemusic-render, Csound and SuperCollider's
# scsynth, in turn, several times, and prints the median wall times and their ratios (ours also on
# the SSE path, EXEMUSIC_SIMD=sse, and the patch without notes, so that the time the voices take
# is given per voice-frame); then times the shipped song's render and prints its real-time
# factor. First it prints the sizes of the shipped song's packed programs (the plain one, and the
# small one for the 64 KiB category with its parts). Installs Csound and scsynth (used by this
# benchmark only, so not by setup.sh) and builds the Release programs when needed.
# Timings are wall-clock: run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/bench.sh [--runs N] [--song-runs N] [--sizes]
  --runs N        renders of the peer patch per program (default 5)
  --song-runs N   renders of the shipped song (default: as --runs; 0 skips it)
  --sizes         only the sizes of the shipped song's packed programs
  -h, --help      this text
EOF
}

runs=5
song_runs=""
sizes_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs | --song-runs)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
        echo "bench.sh: $1 needs a whole number" >&2
        exit 2
      fi
      if [ "$1" = --runs ]; then runs=$((10#$2)); else song_runs=$((10#$2)); fi
      shift 2
      ;;
    --sizes)
      sizes_only=1
      shift
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      echo "bench.sh: unknown argument '$1'" >&2
      usage >&2
      exit 2
      ;;
  esac
done
if [ "$runs" -lt 1 ]; then
  echo "bench.sh: --runs must be at least 1" >&2
  exit 2
fi
song_runs=${song_runs:-$runs}

# The Release programs (build/ as setup.sh makes it).
if [ "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' build/CMakeCache.txt 2>/dev/null)" != Release ]; then
  echo "bench: configuring build/ for Release"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build -j "$(nproc)" --target exemusic exemusic-pack >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/exemusic-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The shipped song as a program of its own: the plain player with the song appended, and the
# small program (what exemusic-pack --small prints: its size against 64 KiB, then its parts).
song_file=build/song/exemusic.exsong
build/bin/exemusic-pack "$song_file" -o "$work/first-light" 2>/dev/null
echo "program sizes for the shipped song ($(stat -c %s "$song_file") bytes):"
echo "  plain (exemusic-pack): $(stat -c %s "$work/first-light") bytes"
echo "  small (exemusic-pack --small):"
(cd "$work" && "$OLDPWD/build/bin/exemusic-pack" --small "$OLDPWD/$song_file" -o first-light-small 2>&1) |
  sed 's/^/    /'
[ -n "$sizes_only" ] && exit 0
echo

# Benchmark-only packages.
scripts/install-packages.sh csound supercollider-server python3
cmake --build build -j "$(nproc)" --target exemusic-render exemusic-peer-gen >/dev/null

build/bin/exemusic-peer-gen "$work/peer.exsong"
build/bin/exemusic-peer-gen --without-notes "$work/peer-without-notes.exsong"
python3 bench/peer/peer_scsynth.py "$work/scsynth"

# Runs a command, appending its wall time in seconds to the file $1; its output goes to a log,
# shown if it fails.
timed() {
  local times=$1 log=$work/run.log start end
  shift
  start=$(date +%s%N)
  if ! "$@" >"$log" 2>&1; then
    echo "bench: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))" | awk '{ printf "%.6f\n", $1 / 1e6 }' >>"$times"
}

median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Seconds of audio in one of our 44-byte-header float stereo WAV files.
wav_seconds() {
  awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.3f\n", (bytes - 44) / 8 / 44100 }'
}

echo "bench: the peer race, $runs run(s) each, in turn"
for ((i = 1; i <= runs; i++)); do
  timed "$work/exemusic.times" \
    build/bin/exemusic-render --no-bank --quiet -o "$work/exemusic.wav" "$work/peer.exsong"
  timed "$work/csound.times" \
    csound -d -m0 -W -f -o "$work/csound.wav" bench/peer/peer.csd
  timed "$work/scsynth.times" \
    scsynth -N "$work/scsynth/peer.osc" _ "$work/scsynth.wav" 44100 WAV float \
    -o 2 -i 0 -z 16 -m 65536 -D 0
  # Ours again on the SSE path, and without notes: what the voices cost on each path.
  timed "$work/exemusic-sse.times" \
    env EXEMUSIC_SIMD=sse build/bin/exemusic-render --no-bank --quiet \
    -o "$work/exemusic-sse.wav" "$work/peer.exsong"
  timed "$work/without-notes.times" build/bin/exemusic-render --no-bank --quiet \
    -o "$work/without-notes.wav" "$work/peer-without-notes.exsong"
  echo "  run $i: exemusic $(tail -n1 "$work/exemusic.times") s, Csound" \
    "$(tail -n1 "$work/csound.times") s, scsynth $(tail -n1 "$work/scsynth.times") s;" \
    "exemusic on the SSE path $(tail -n1 "$work/exemusic-sse.times") s, without notes" \
    "$(tail -n1 "$work/without-notes.times") s"
done
if ! cmp -s "$work/exemusic.wav" "$work/exemusic-sse.wav"; then
  echo "bench: the SSE path rendered other bytes than the default path" >&2
  exit 1
fi

echo "bench: the last renders (they must hold the same music)"
python3 bench/peer/wav_levels.py exemusic="$work/exemusic.wav" Csound="$work/csound.wav" \
  scsynth="$work/scsynth.wav"

audio=$(wav_seconds "$work/exemusic.wav")
ours=$(median "$work/exemusic.times")
csound=$(median "$work/csound.times")
scsynth=$(median "$work/scsynth.times")
sse=$(median "$work/exemusic-sse.times")
silent=$(median "$work/without-notes.times")
voice_frames=$(build/bin/exemusic-peer-gen --voice-frames)
echo
echo "peer race: $audio s of audio, median wall time of $runs run(s)"
awk -v a="$audio" -v e="$ours" -v c="$csound" -v s="$scsynth" -v sse="$sse" -v z="$silent" \
  -v n="$voice_frames" 'BEGIN {
  printf "  %-10s %7.2f s  %6.1fx real time  %.1f ns per voice-frame\n", "exemusic", e, a / e,
    (e - z) / n * 1e9
  printf "  %-10s %7.2f s  %6.1fx real time  Csound/exemusic %.2f\n", "Csound", c, a / c, c / e
  printf "  %-10s %7.2f s  %6.1fx real time  scsynth/exemusic %.2f\n", "scsynth", s, a / s, s / e
  printf "  %-10s %7.2f s  %6.1fx real time  %.1f ns per voice-frame (EXEMUSIC_SIMD=sse)\n",
    "exemusic", sse, a / sse, (sse - z) / n * 1e9
  printf "  without notes %4.2f s (the patch alone; %d voice-frames with the notes)\n", z, n
}'

if [ "$song_runs" -gt 0 ]; then
  for ((i = 1; i <= song_runs; i++)); do
    timed "$work/song.times" build/bin/exemusic-render --quiet -o "$work/song.wav"
  done
  song_audio=$(wav_seconds "$work/song.wav")
  song=$(median "$work/song.times")
  echo
  awk -v a="$song_audio" -v t="$song" -v n="$song_runs" 'BEGIN {
    printf "shipped song: %.1f s of audio in %.2f s (median of %d): %.1fx real time\n", a, t, n, a / t
  }'
fi
