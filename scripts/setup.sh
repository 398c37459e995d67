#!/usr/bin/env bash
# Installs every Debian package the project needs, then configures and builds (Release) into
# build/, with the programs in build/bin/. Safe to run again. --packages-only: install, no build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang-format
  libsdl2-dev libgsm1-dev liblzma-dev libespeak-ng-dev espeak-ng-data libsoxr-dev libsmf-dev graphviz
  timgm6mb-soundfont libebur128-dev
  lv2-dev liblilv-dev lilv-utils sordi jackd2 jalv
  pulseaudio pulseaudio-utils sox
)
scripts/install-packages.sh "${packages[@]}"
[ "${1:-}" = "--packages-only" ] && exit 0

# EXEMUSIC_WERROR=ON makes every warning an error, as the test script needs. Without a value
# given, an existing build/ keeps the one it has and a new one takes ON: a change would recompile
# everything, so the play and test scripts, run in either order, build once. A compiler that
# warns where ours does not: EXEMUSIC_WERROR=OFF scripts/setup.sh.
werror=()
if [ -n "${EXEMUSIC_WERROR:-}" ]; then
  werror=(-DEXEMUSIC_WERROR="$EXEMUSIC_WERROR")
elif ! grep -q '^EXEMUSIC_WERROR:' build/CMakeCache.txt 2>/dev/null; then
  werror=(-DEXEMUSIC_WERROR=ON)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${werror[@]}" >/dev/null
cmake --build build -j "$(nproc)"
