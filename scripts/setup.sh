#!/usr/bin/env bash
# Installs every Debian package the project needs, then configures and builds (Release) into
# build/, with the programs in build/bin/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang-format
  libsdl2-dev libgsm1-dev libespeak-ng-dev espeak-ng-data libsoxr-dev libsmf-dev graphviz
  timgm6mb-soundfont libebur128-dev
  pulseaudio pulseaudio-utils sox
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# EXEMUSIC_WERROR=ON (as the test script sets it) makes every warning an error.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DEXEMUSIC_WERROR="${EXEMUSIC_WERROR:-OFF}" >/dev/null
cmake --build build -j "$(nproc)"
