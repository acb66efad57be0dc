#!/usr/bin/env bash
# The main job: the whole patch on the bundled example machine (examples/machine), printed as
# the user would have seen it, then what changed on the machine and the exit status.
#
#   bash scripts/main.sh          the real mepatch.exe under Wine (scripts/wine-main.sh)
#   bash scripts/main.sh --fast   the host build over the simulated Windows Me machine
#   bash scripts/main.sh --demo   the collaboration module's demo client
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
case "${1:-}" in
  --fast | --demo) ;;
  "") exec bash scripts/wine-main.sh ;;
  *) echo "usage: $0 [--fast | --demo]" >&2; exit 2 ;;
esac
PW_SKIP_WINE=1 bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build build/host -j "$PW_JOBS" >/dev/null
[ "$1" = --demo ] && exec build/host/examples/collab-demo/collab-demo
# The runner's report of the run, with the installer's own section, and the program's status.
report=$(mktemp)
status=0
build/host/installer/mepatch --scenario examples/machine --quiet --report "$report" || status=$?
/usr/bin/python3 tools/patch_transcript.py report "$report"
rm -f "$report"
exit "$status"
