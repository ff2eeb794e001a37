#!/usr/bin/env bash
# sonavel: capture a private PulseAudio server's null sinks while a bundled
# recording plays, with a live line of levels and chunk counts.
set -euo pipefail
BUILD=${1:?build directory}
cd "$(dirname "$0")/../.."
ADDON="$BUILD/sonavel/addon/sonavel.node"
printf '\n== %s ==\n' "sonavel: live capture from null sinks (PulseAudio)"
if [ ! -f "$ADDON" ]; then
  echo "sonavel addon not built: $ADDON" >&2
  exit 1
fi
# A sanitized build needs its runtime loaded ahead of node's libraries.
if ldd "$ADDON" | grep -q libasan; then
  export LD_PRELOAD
  LD_PRELOAD=$(gcc -print-file-name=libasan.so)
  export ASAN_OPTIONS=detect_leaks=0
fi
exec node tools/demo/sonavel_live.mjs "$BUILD" </dev/null
