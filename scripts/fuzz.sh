#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer, leaks included, and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each target for SECONDS (default 60)
# from a seed corpus written by build-fuzz/bin/exemusic-fuzz-corpus; what the fuzzers add to
# the corpus is kept in build-fuzz/corpus/ for the next run. Fails when any target meets a
# crash, a sanitizer finding, a leak, a timeout (10 s for one input) or more than 2 GB of
# memory; the input is left in build-fuzz/findings/TARGET/, and its hex form (for
# fuzz/regressions/TARGET/NAME.hex, which the test suite replays) is printed.
#
# TARGETs name the targets to run (default: all), e.g. scripts/fuzz.sh 300 two_paths
# song_two_paths: those two render songs by the frame-by-frame reference and by the block path
# and stop at any difference of output bytes or of the random generator's final state.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]   (each target runs SECONDS, default 60)" >&2
  exit 2
fi
all_targets=(song soundfont dls speech_markup midi two_paths song_two_paths)
targets=("${all_targets[@]}")
if [ $# -gt 1 ]; then
  targets=("${@:2}")
  for target in "${targets[@]}"; do
    if ! [[ " ${all_targets[*]} " == *" $target "* ]]; then
      echo "fuzz.sh: no target '$target' (targets: ${all_targets[*]})" >&2
      exit 2
    fi
  done
fi
scripts/setup.sh --packages-only
scripts/install-packages.sh clang libclang-rt-dev llvm

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DEXEMUSIC_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target exemusic-fuzz-corpus \
  "${targets[@]/#/exemusic-fuzz-}"

seeds=build-fuzz/seeds
rm -rf "$seeds"
build-fuzz/bin/exemusic-fuzz-corpus "$seeds"

# Songs may be as long as the shipped song; the other inputs stay small, as a bank built to
# ask for gigabytes is refused by the bank's own size bounds, not explored here.
# The builder of two_paths reads a few hundred bytes at most.
declare -A max_len=([song]=65536 [soundfont]=4096 [dls]=4096 [speech_markup]=1024 [midi]=4096
  [two_paths]=512 [song_two_paths]=65536)
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "fuzz: $target for ${seconds} s"
  if ! build-fuzz/bin/exemusic-fuzz-"$target" "$corpus" "$seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$target]}" \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$findings/log.txt" 2>&1; then
    failed+=("$target")
    tail -n 40 "$findings/log.txt"
    for input in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*; do
      [ -e "$input" ] || continue
      echo "fuzz: $target: $input, as hex:"
      od -An -v -tx1 "$input"
    done
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|cov: " "$findings/log.txt" | tail -n 3
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (build-fuzz/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings in ${targets[*]}"
