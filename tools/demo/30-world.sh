#!/usr/bin/env bash
# Demo: rostrel on a bundled world in which browsers and meeting applications
# launch and quit, with the bridge host showing the statuses it receives.
# Args: the build directory.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORLD="$ROOT/examples/worlds/apps-launch-and-quit.json"

printf '\n== world: %s ==\n' "${WORLD#"$ROOT"/}"
echo "Chrome runs from the start; Zoom launches at 1 s, Teams at 2 s, Zoom quits at 3 s,"
echo "Brave launches at 4 s, the system wakes and Chrome quits at 5 s, Zoom returns at 6 s."
VELMO_AX_WORLD="$WORLD" VELMO_DEMO_BRIDGE_SECONDS=${VELMO_DEMO_WORLD_SECONDS:-7} \
  "$ROOT/tools/demo/20-bridge.sh" "$BUILD"
