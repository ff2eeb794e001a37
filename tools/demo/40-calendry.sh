#!/usr/bin/env bash
# calendry on the bundled example store: its calendars and this week's events.
set -euo pipefail
BUILD=${1:?build directory}
cd "$(dirname "$0")/../.."
CALENDRY="$BUILD/calendry/calendry"
if [ ! -x "$CALENDRY" ]; then
  echo "calendry is not built in $BUILD" >&2
  exit 1
fi
export VELMO_CALENDAR_DIR="$PWD/examples/calendars"
export VELMO_CALENDAR_SELF_EMAILS="me@example.com"

# This week: Monday 00:00 UTC to the next Monday.
monday=$(date -u -d "$(( $(date -u +%u) - 1 )) days ago" +%Y-%m-%d)
from="${monday}T00:00:00Z"
to="$(date -u -d "$monday + 7 days" +%Y-%m-%d)T00:00:00.000Z"

printf '\n== calendry eventkit:status ==\n'
"$CALENDRY" eventkit:status
printf '\n== calendry eventkit:list-calendars (examples/calendars) ==\n'
"$CALENDRY" eventkit:list-calendars | python3 -m json.tool
printf '\n== calendry eventkit:list-events --from %s --to %s ==\n' "$from" "$to"
"$CALENDRY" eventkit:list-events --from "$from" --to "$to" | python3 -m json.tool
