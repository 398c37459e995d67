#!/usr/bin/env bash
# Installs and builds (scripts/setup.sh, every warning an error), checks the formatting, then runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
EXEMUSIC_WERROR=ON scripts/setup.sh

files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || true)
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
fi

# songkit as an installed library: install into a temporary prefix, build the example song
# against it outside the build tree (through its CMake package, and through pkg-config), then
# check and render what it writes, from its own score and from a small MIDI file.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
# The LV2 bundle where hosts look for it under the prefix, found by lilv's own lister.
LV2_PATH="$prefix/lib/lv2" lv2ls | grep -x 'urn:exemusic:instrument' >/dev/null
cmake -S examples/tune -B "$prefix/tune-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/tune-build" -j "$(nproc)" >/dev/null
# shellcheck disable=SC2046
g++ -O2 examples/tune/tune.cpp -o "$prefix/tune-pc" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs exemusic-songkit)
# Type 1, 96 pulses a beat: a tempo track (120 bpm) and a bass note on MIDI channel 1 under an
# A minor chord on channel 2.
printf 'MThd\0\0\0\6\0\1\0\2\0\x60MTrk\0\0\0\x0b\0\xff\x51\3\7\xa1\x20\0\xff\x2f\0'\
'MTrk\0\0\0\x26\0\x90\x2d\x64\0\x91\x39\x50\0\x91\x3c\x50\0\x91\x40\x50'\
'\x81\x40\x80\x2d\0\x81\x40\x81\x39\0\0\x81\x3c\0\0\x81\x40\0\0\xff\x2f\0' >"$prefix/tune.mid"
(
  cd "$prefix"
  tune-build/tune -o tune.exsong >/dev/null
  ./tune-pc -o tune-pc.exsong >/dev/null
  cmp tune.exsong tune-pc.exsong
  tune-build/tune -o midi.exsong tune.mid >/dev/null
  for song in tune.exsong midi.exsong; do
    bin/exemusic-render --check "$song" >/dev/null
    bin/exemusic-render "$song" --frames 88200 --quiet -o "${song%.exsong}.wav" >/dev/null
  done
)
echo "installed songkit: the example song builds and renders"

ctest --test-dir build --output-on-failure -j "$(nproc)"
