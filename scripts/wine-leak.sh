#!/usr/bin/env bash
# The leak stage: every DLL of the patch loaded and unloaded 200 times under Wine, as a host
# application would (cvkcollab.dll through COM: create, use, release, CoFreeUnusedLibrariesEx;
# the others with LoadLibrary and FreeLibrary), must leave no handle, no TLS index and no memory
# behind (tests/wine-com/leak/LoadCycles.cpp); so must two control libraries, one with the static
# C++ runtime in use (a map, a thrown and caught exception), one in plain C.
# Logs: build/win32/wine-leak-results/. Exit status 1 on any failure.
#
# For work on the stage itself: PW_WIN32_BUILD_DIR builds elsewhere than build/win32.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/wine-env.sh
source "$ROOT/scripts/wine-env.sh"
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
OUT=$BUILD/wine-leak-results
CYCLES=200
TARGETS=(cvkcollab patchkit btnreg resxlat load_cycles leakctl leakplain)

step_build() { pw_win32_build "${TARGETS[@]}"; }

step_wine_setup() {
  pw_wine_stage_setup || return 1
  mkdir -p "$C/patch" "$C/leak" &&
    cp "$PW_DIST/cvkcollab.dll" "$PW_DIST/patchkit.dll" "$PW_DIST/btnreg.dll" "$PW_DIST/resxlat.dll" "$C/patch/" &&
    cp "$BUILD/tests/wine-com/load_cycles.exe" "$BUILD/tests/wine-com/leakctl.dll" \
       "$BUILD/tests/wine-com/leakplain.dll" "$C/leak/"
}

# Prints the first and the last measurement, and what leaked.
cycles() {
  (cd "$C/leak" && wine load_cycles.exe "$@") | tr -d '\r' | tee /dev/stderr | grep -E '^(LEAK|no leak)|^cycle +5:'
  return "${PIPESTATUS[0]}"
}

step_register() { (cd "$C/leak" && wine regsvr32 /s 'C:\patch\cvkcollab.dll'); }
step_cvkcollab_com() { cycles com "$CYCLES"; }
step_cvkcollab_load() { cycles dll 'C:\patch\cvkcollab.dll' "$CYCLES"; }
step_patchkit() { cycles dll 'C:\patch\patchkit.dll' "$CYCLES"; }
step_btnreg() { cycles dll 'C:\patch\btnreg.dll' "$CYCLES" RefreshSTIMON; }
step_resxlat() { cycles dll 'C:\patch\resxlat.dll' "$CYCLES"; }
step_control_cxx() { cycles dll leakctl.dll "$CYCLES" ControlUse; }
step_control_c() { cycles dll leakplain.dll "$CYCLES" PlainUse; }

pw_step_table <<'EOF'
build
wine_setup      build
register        wine_setup
cvkcollab_com   register
cvkcollab_load  wine_setup
patchkit        wine_setup
btnreg          wine_setup
resxlat         wine_setup
control_cxx     wine_setup
control_c       wine_setup
EOF

pw_stage_run "$OUT" "wine-leak stage"
