#!/usr/bin/env bash
# Demo: a Google Meet call in a simulated browser (examples/worlds/meet-call.json)
# watched by rostrel; the stand-in bridge host's frames are printed as they
# arrive, one readable line each. Args: the build directory.
set -uo pipefail
BUILD=${1:?build directory}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECONDS_TO_RUN=${VELMO_DEMO_MEET_SECONDS:-19}
TOKEN="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"

printf '\n== meet: a Google Meet call from join to end, as the bridge host sees it (%s s) ==\n' \
  "$SECONDS_TO_RUN"

work=$(mktemp -d)
host_pid="" rostrel_pid="" show_pid=""
cleanup() {
  [ -n "$rostrel_pid" ] && kill "$rostrel_pid" 2>/dev/null && wait "$rostrel_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  [ -n "$show_pid" ] && wait "$show_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/events"
node "$ROOT/tools/bridge-host/bridge-host.mjs" --port 0 --token "$TOKEN" \
  >"$work/events" 2>"$work/host.err" </dev/null &
host_pid=$!

# Reads the host's JSON lines as they come: the port goes to a file, every
# bridge frame to the terminal.
node -e '
const fs = require("fs");
const [portFile] = process.argv.slice(1);
let t0 = null, pending = "";
const names = new Map();  // tile id to name, from the frames seen so far
const remember = (m) => {
  for (const p of m.participants || []) names.set(p.tileId, p.name);
  if (m.tileId && m.name) names.set(m.tileId, m.name);
};
const code = (url) => (url || "").replace("https://meet.google.com/", "");
const describe = (m) => {
  const seq = m.sequence !== undefined ? ` #${m.sequence}` : "";
  switch (m.type) {
    case "meeting_joined": return `${code(m.meetingUrl)}  title=${JSON.stringify(m.meetingTitle)}`;
    case "meeting_ended": return code(m.meetingUrl);
    case "hello": return `${code(m.meetingUrl)}  roster: ${m.participants.map((p) => p.name).join(", ")}` +
      `  self=${(m.participants.find((p) => p.tileId === m.selfTileId) || {}).name || "?"}`;
    case "participant_joined": case "speaker_start": return `${m.name}${seq}`;
    case "speaker_stop": return `${names.get(m.tileId) || m.tileId}${seq}`;
    case "mute_state": return m.muted ? "muted" : "unmuted";
    case "helper_status": return `${m.platform || "-"} ${m.status} ${m.reason || ""}`;
    default: return JSON.stringify(m);
  }
};
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  pending += chunk;
  let nl;
  while ((nl = pending.indexOf("\n")) >= 0) {
    const line = pending.slice(0, nl);
    pending = pending.slice(nl + 1);
    if (!line.trim()) continue;
    const e = JSON.parse(line);
    if (t0 === null) t0 = e.time;
    const at = ((e.time - t0) / 1000).toFixed(1).padStart(5);
    if (e.event === "listening") { fs.writeFileSync(portFile, String(e.port)); continue; }
    if (e.event === "message" && e.data) {
      remember(e.data);
      console.log(`${at}s  ${e.data.type.padEnd(18)} ${describe(e.data)}`);
    } else if (e.event !== "frame") {
      console.log(`${at}s  (${e.event})`);
    }
  }
});
' "$work/port" <"$work/events" &
show_pid=$!

for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "bridge host did not start:" >&2
  cat "$work/host.err" >&2
  exit 1
fi

env VELMO_BRIDGE_URL="ws://127.0.0.1:$(cat "$work/port")/" VELMO_BRIDGE_TOKEN="$TOKEN" \
  VELMO_AX_WORLD="$ROOT/examples/worlds/meet-call.json" \
  "$BUILD/rostrel/rostrel" 2>"$work/rostrel.err" &
rostrel_pid=$!

sleep "$SECONDS_TO_RUN"
if [ -s "$work/rostrel.err" ]; then
  echo "rostrel said:"
  cat "$work/rostrel.err"
fi
