#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, where any finding ends the program, into build-sanitize/, then
# runs the test suite there. The project's numeric flags hold as in every build (no fast-math,
# no FMA contraction), so the exact values and golden hashes the tests expect are the g++
# build's: passing here also shows that clang renders the same bytes.
#
# Left out: the player's two end-to-end runs that play the whole song in real time (under the
# sanitizers the render cannot keep up with their timing), and the golden test's whole-song
# render (the song's first 30 s are checked against their own stored hash instead), and the LV2
# plugin with its tests (its hosts cannot load a sanitized shared object; the live engine it
# plays is tested here all the same).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --packages-only
scripts/install-packages.sh clang libclang-rt-dev llvm

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DEXEMUSIC_GOLDEN_FULL_SONG=OFF -DEXEMUSIC_LV2=OFF >/dev/null
cmake --build build-sanitize -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" --timeout 1200 \
  -E '^PlayerEndToEnd\.'
echo "sanitize: every test passed under AddressSanitizer and UndefinedBehaviorSanitizer"
