#!/usr/bin/env bash
# Installs and builds, then plays the song (and writes exemusic.wav in the current folder).
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
scripts/setup.sh
cd "$here"
root="$(dirname "$0")/.."
if [ -x "$root/build/bin/exemusic" ]; then
  exec "$root/build/bin/exemusic"
fi
exec "$root/build/bin/exemusic-render"
