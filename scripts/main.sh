#!/usr/bin/env bash
# The main job: the whole patch on the bundled example machine (examples/machine), printed as
# the user would have seen it, then what changed on the machine and the exit status.
#
#   bash scripts/main.sh          the real mepatch.exe under Wine (scripts/wine-main.sh)
#   bash scripts/main.sh --fast   the host build over the simulated Windows Me machine
#   bash scripts/main.sh --demo   the collaboration module's demo client
#   bash scripts/main.sh --scenario DIR   the real mepatch.exe under Wine on the scenario folder
#                                 DIR (platform/hostwin/README.md), compared with the simulation
#                                 of it; a setting the Wine side cannot stage is refused, with why
set -euo pipefail
if [ "${1:-}" = --scenario ]; then
  [ $# -eq 2 ] && [ -d "$2" ] || { echo "usage: $0 --scenario DIR (a scenario folder)" >&2; exit 2; }
  scenario=$(realpath "$2")
  cd "$(dirname "$0")/.."
  exec bash scripts/wine-main.sh --scenario "$scenario"
fi
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh
case "${1:-}" in
  --fast | --demo) ;;
  "") exec bash scripts/wine-main.sh ;;
  *) echo "usage: $0 [--fast | --demo | --scenario DIR]" >&2; exit 2 ;;
esac
PW_SKIP_WINE=1 bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build build/host -j "$PW_JOBS" >/dev/null
[ "$1" = --demo ] && exec build/host/examples/collab-demo/collab-demo
# The run in the layout of the Wine run's transcript (tools/patch_transcript.py: short names
# resolved, the Windows folder's case and a successful update's last error left out, so that
# both modes print the same lines for the same machine), then the run in counted words.
SCENARIO=examples/machine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
build/host/installer/mepatch --scenario "$SCENARIO" --quiet --work "$work/run" --report "$work/report" || status=$?
echo "$(sed -n 's/^program = //p' "$SCENARIO/settings.ini") on the simulated machine $SCENARIO"
/usr/bin/python3 tools/patch_transcript.py host "$work/report" "$work/run" >"$work/form"
cat "$work/form"
echo
echo "summary: $(/usr/bin/python3 tools/patch_transcript.py summary "$work/form")"
exit "$status"
