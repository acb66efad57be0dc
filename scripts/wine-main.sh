#!/usr/bin/env bash
# The main job on the real target: the Windows build of the patch (mepatch.exe and its patch
# folder) runs under Wine on the example machine (examples/machine) staged in a throwaway,
# sandboxed prefix: its D: and E: drives, the still-image monitor, the Button Manager key, the
# scanning application's window and the scanner as a Plug and Play device. msgdriver answers
# the message boxes as the example's settings say. Prints the run's transcript (the layout that
# `bash scripts/main.sh --fast` prints for the simulation), the run in counted words, then checks
# the transcript against the host simulation's of the same machine.
#
#   bash scripts/wine-main.sh     (what bash scripts/main.sh runs; --fast: the simulation only)
#
# Exit status: the patch's exit status when the run equals the simulation's, 1 otherwise.
# Build output and the run's files: build/win32/wine-main/. PW_JOBS=N limits the build's jobs
# (every core by default), PW_DISPLAY=N runs Xvfb on display :N (the first free one from :97 by
# default). For work on the harness: PW_WIN32_BUILD_DIR builds elsewhere, PW_WINE_TARGETS="a b"
# builds only those Windows targets.
set -uo pipefail
# --scenario DIR: any scenario folder (an absolute path) instead of the example machine.
SCENARIO=example LABEL=examples/machine
if [ "${1:-}" = --scenario ]; then
  [ -d "${2:-}" ] || { echo "usage: $0 [--scenario DIR]" >&2; exit 2; }
  SCENARIO=$(realpath "$2") LABEL=$2
fi
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"
PY=/usr/bin/python3
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
BIN=$BUILD/wine/bin
FIX=$BUILD/wine/fixtures
DIST=$ROOT/dist/patch
HOSTSIM_BUILD=$BUILD/host-sim
HOSTSIM=$HOSTSIM_BUILD/installer/mepatch
OUT=$BUILD/wine-main

bash scripts/deps.sh || exit 1
mkdir -p "$OUT"
echo "building the Windows patch folder and the host simulation (log: $OUT/build.log)"
targets=()
[ -n "${PW_WINE_TARGETS:-}" ] && read -ra targets <<<"$PW_WINE_TARGETS" && targets=(--target "${targets[@]}")
{ cmake --preset win32 -B "$BUILD" && cmake --build "$BUILD" -j "$PW_JOBS" "${targets[@]}" &&
    cmake -S "$ROOT" -B "$HOSTSIM_BUILD" && cmake --build "$HOSTSIM_BUILD" -j "$PW_JOBS" --target mepatch resxlat
} >"$OUT/build.log" 2>&1 || { tail -n 30 "$OUT/build.log"; exit 1; }

# shellcheck source=scripts/wine-env.sh
source "$ROOT/scripts/wine-env.sh"
pw_wine_setup 2>"$OUT/wine-env.log" || { cat "$OUT/wine-env.log"; exit 1; }
C="$WINEPREFIX/drive_c"
# shellcheck source=tests/wine-patch/machine.sh
source "$ROOT/tests/wine-patch/machine.sh"
patch_machine_init >"$OUT/machine.log" 2>&1 || { cat "$OUT/machine.log"; exit 1; }

run="$OUT/run"
rm -rf "$run"
patch_run_host "$SCENARIO" "$run" >"$OUT/host.log" 2>&1 || { cat "$OUT/host.log"; exit 1; }
echo "running $(sed -n 's/^program = //p' "$run/host-work/scenario/settings.ini") under $(wine --version) on $LABEL"
patch_run_wine "$SCENARIO" "$run" >"$OUT/run.log" 2>&1 || { cat "$OUT/run.log"; exit 1; }
# The transcript in the layout that bash scripts/main.sh --fast prints, the run in counted words.
cat "$run/wine.txt"
echo
echo "summary: $($PY tools/patch_transcript.py summary "$run/wine.txt")"
if patch_compare "$run" >"$OUT/compare.diff"; then
  echo "same as the host simulation of $LABEL (compared: $run/host.txt and $run/wine.txt)"
else
  echo "DIFFERENT from the host simulation of $LABEL:"
  cat "$OUT/compare.diff"
  exit 1
fi
status=$(sed -n 's/^exit status: //p' "$run/wine.txt")
exit $((status & 255))
