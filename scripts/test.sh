#!/usr/bin/env bash
# Installs and builds (scripts/setup.sh), checks the formatting, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || true)
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
fi

ctest --test-dir build --output-on-failure -j "$(nproc)"
