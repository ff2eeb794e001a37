#!/usr/bin/env bash
# Demo: rostrel connects to a stand-in bridge host, which shows the frames as
# they arrive. Args: the build directory. Set VELMO_AX_WORLD to run rostrel on
# a world file.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_TO_RUN=${VELMO_DEMO_BRIDGE_SECONDS:-4}
TOKEN="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"

printf '\n== bridge: rostrel and the bridge host for %s s ==\n' "$SECONDS_TO_RUN"

work=$(mktemp -d)
host_pid="" rostrel_pid=""
cleanup() {
  [ -n "$rostrel_pid" ] && kill "$rostrel_pid" 2>/dev/null && wait "$rostrel_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A snapshot request shortly after the open, to show the inbound direction.
cat >"$work/script" <<'SCRIPT'
/wait-connection
/wait 500
{"type":"snapshot_request"}
SCRIPT

node "$ROOT/tools/bridge-host/bridge-host.mjs" --port 0 --token "$TOKEN" --script "$work/script" \
  >"$work/host.out" 2>"$work/host.err" </dev/null &
host_pid=$!

port=""
for _ in $(seq 1 100); do
  port=$(head -n1 "$work/host.out" 2>/dev/null | sed -n 's/.*"port":\([0-9]*\).*/\1/p')
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "bridge host did not start:" >&2
  cat "$work/host.err" >&2
  exit 1
fi
echo "bridge host listening on ws://127.0.0.1:$port/"

env VELMO_BRIDGE_URL="ws://127.0.0.1:$port/" VELMO_BRIDGE_TOKEN="$TOKEN" \
  ${VELMO_AX_WORLD:+VELMO_AX_WORLD="$VELMO_AX_WORLD"} \
  "$BUILD/rostrel/rostrel" 2>"$work/rostrel.err" &
rostrel_pid=$!

sleep "$SECONDS_TO_RUN"

# One readable line per host event: time since the first, event, and payload.
node -e '
const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
const events = lines.filter(Boolean).map((l) => JSON.parse(l));
const t0 = events[0].time;
for (const e of events) {
  const { event, time, ...rest } = e;
  const at = ((time - t0) / 1000).toFixed(3).padStart(7);
  const detail = event === "message" ? JSON.stringify(rest.data ?? rest.raw ?? rest) : JSON.stringify(rest);
  console.log(`${at}s  ${event.padEnd(10)} ${detail}`);
}' "$work/host.out"

if [ -s "$work/rostrel.err" ]; then
  echo "rostrel standard error:"
  sed 's/^/  /' "$work/rostrel.err"
fi
