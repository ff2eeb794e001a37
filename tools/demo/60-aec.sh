#!/usr/bin/env bash
# Echo cancellation on real speech: the quality harness on one scenario
# (60 ms echo path), its table and a PNG of the waveforms and verdicts.
# The harness is a benchmark; when the demo's tree does not build benchmarks
# it is built once in its own release tree.
set -euo pipefail
BUILD=${1:?build directory}
cd "$(dirname "$0")/../.."
HARNESS="$BUILD/bench/aec_quality_bench"
if [ ! -x "$HARNESS" ] && [ -x build/release/bench/aec_quality_bench ]; then
  HARNESS=build/release/bench/aec_quality_bench  # left by ./velmo bench
fi
if [ ! -x "$HARNESS" ]; then
  TREE="$PWD/build/demo-aec"
  if [ ! -f "$TREE/build.ninja" ]; then
    cmake -S . -B "$TREE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BENCH=ON \
      -DVELMO_TESTS=OFF -DVELMO_COMPONENTS=sonavel >/dev/null
  fi
  cmake --build "$TREE" --target aec_quality_bench -- -j2 >/dev/null
  HARNESS="$TREE/bench/aec_quality_bench"
fi
PLOT="$(dirname "$HARNESS")/aec-demo.png"
printf '\n== echo cancellation quality (one bundled scenario) ==\n'
"$HARNESS" --quick --plot "$PLOT"
