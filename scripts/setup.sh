#!/usr/bin/env bash
# Installs every Debian package the project needs, then configures and builds (Release) into
# build/, with the programs in build/bin/. Safe to run again. --packages-only: install, no build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang-format
  libsdl2-dev libgsm1-dev liblzma-dev libespeak-ng-dev espeak-ng-data libsoxr-dev libsmf-dev graphviz
  timgm6mb-soundfont libebur128-dev
  pulseaudio pulseaudio-utils sox
)
scripts/install-packages.sh "${packages[@]}"
[ "${1:-}" = "--packages-only" ] && exit 0

# EXEMUSIC_WERROR=ON (as the test script sets it) makes every warning an error.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DEXEMUSIC_WERROR="${EXEMUSIC_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
