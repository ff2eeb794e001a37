#!/usr/bin/env bash
# The demo: each deliverable on bundled example data. Called by ./velmo demo.
# Every script in tools/demo/ runs in name order with the build directory.
set -uo pipefail
BUILD=${1:?build directory}
cd "$(dirname "$0")/.."

section() { printf '\n== %s ==\n' "$*"; }

section "rostrel --check (one status line; this machine grants no accessibility)"
"$BUILD/rostrel/rostrel" --check

section "rostrel --self-test (one line per passed group)"
"$BUILD/rostrel/rostrel" --self-test

for script in tools/demo/*.sh; do
  [ -x "$script" ] || continue
  "$script" "$BUILD" || echo "(demo step $script failed with status $?)"
done
