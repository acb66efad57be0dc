#!/usr/bin/env bash
# The Wine COM stage: cvkcollab.dll registered in a throwaway sandboxed prefix and used through
# the real COM runtime, registry and type-library code by tests/wine-com's client; the module's
# own test suite (tests/collab) built for Windows and run there too.
# Logs: build/win32/wine-com-results/. Exit status 1 on any failure.
#
# For work on the stage itself: PW_WIN32_BUILD_DIR builds elsewhere than build/win32.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
OUT=$BUILD/wine-com-results
TARGETS=(cvkcollab collab_extension collab_com_client collab_suite_win32 collab_suite_client_win32)

# Tests of the module's suite that cannot run over the real platform:
#  - RegistrarTest.* (but the shipped-script check) and BadScriptTest.*: add scripts of their own
#    to the module as resources at run time, which only the host's loader stand-in can do;
#  - BrokerTest.GetStringPassesThePublishersStringToTheCaller: counts live strings, which the
#    real OLE automation library does not report;
#  - RegistrationTest.RegisterWritesEveryKeyAndValueOfTheScript: expects TypeLib\...\1.0\FLAGS
#    "0"; Wine's RegisterTypeLib writes the library flags with LIBFLAG_FHASDISKIMAGE, "8". The
#    keys and values themselves are checked by the client and by the wine stage's reg query.
SUITE_EXCLUDED='RegistrarTest.ValuesOfEveryKindAndTheirRemoval:RegistrarTest.DeleteRemovesAKeyWhenRegistering'
SUITE_EXCLUDED+=':RegistrarTest.ReplacementTextCannotChangeTheScriptsStructure:Cases/BadScriptTest.*'
SUITE_EXCLUDED+=':BrokerTest.GetStringPassesThePublishersStringToTheCaller'
SUITE_EXCLUDED+=':RegistrationTest.RegisterWritesEveryKeyAndValueOfTheScript'
# Of the suite's outside client:
#  - ClientTest.RegistrationNamesTheLibrarysRealPathAndCoCreateInstanceFindsIt: ends by asking
#    for the class as a local server, which it has not; Wine asks its service for ten seconds
#    and answers REGDB_E_KEYMISSING, not REGDB_E_CLASSNOTREG. Registration and CoCreateInstance
#    by class id are the com_client step's.
SUITE_CLIENT_EXCLUDED='ClientTest.RegistrationNamesTheLibrarysRealPathAndCoCreateInstanceFindsIt'

mkdir -p "$OUT"
rm -f "$OUT"/*.log
declare -a names=() results=()
failed=0

step() {  # step NAME COMMAND...: runs, logs to $OUT/NAME.log, records PASS/FAIL
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" >"$OUT/$name.log" 2>&1 || rc=$?
  # A filter that matches nothing runs no test and passes: not here.
  if grep -q '^\[==========\] 0 tests from' "$OUT/$name.log"; then
    echo "no test ran" >>"$OUT/$name.log"
    rc=1
  fi
  names+=("$name")
  if [ "$rc" -eq 0 ]; then
    results+=(PASS)
  else
    results+=(FAIL)
    failed=1
  fi
  local tests
  tests=$(tr -d '\r' <"$OUT/$name.log" | sed -n 's/^\[==========\] \([0-9]* tests\{0,1\}\) from .* ran.*/\1/p' | tail -1)
  printf '%-24s %s (%ds)%s\n' "$name" "${results[-1]}" $((SECONDS - start)) "${tests:+, $tests}"
  [ "$rc" -eq 0 ] || tail -n 30 "$OUT/$name.log" | sed 's/^/    | /'
  return "$rc"
}

build() {
  cmake --preset win32 -B "$BUILD" -DPW_WERROR=ON &&
    cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}"
}

setup() {
  # shellcheck source=scripts/wine-env.sh
  source "$ROOT/scripts/wine-env.sh"
  pw_wine_setup || return 1
  C="$WINEPREFIX/drive_c"
  local dist
  dist=$(sed -n 's/^PW_DIST_DIR:PATH=//p' "$BUILD/CMakeCache.txt")
  mkdir -p "$C/patch" "$C/ext" "$C/wine-com" &&
    cp "$dist/cvkcollab.dll" "$C/patch/" &&
    cp "$BUILD/peers/extension/collabext.dll" "$C/ext/" &&
    cp "$BUILD/tests/wine-com/collab_com_client.exe" "$BUILD/tests/wine-com/collab_suite_win32.exe" \
       collab/res/Collaboration.rgs "$C/wine-com/" &&
    # The suite's outside client loads the module and the extension stand-in from its own folder.
    mkdir -p "$C/suite-client" &&
    cp "$BUILD/tests/wine-com/collab_suite_client_win32.exe" "$dist/cvkcollab.dll" \
       "$BUILD/peers/extension/collabext.dll" "$C/suite-client/"
}

win() { (cd "$C/wine-com" && wine "$@"); }
client() { win collab_com_client.exe "$@"; }
regsvr() { win regsvr32 /s "$@"; }

if step build build && step wine_setup setup; then
  step register regsvr 'C:\patch\cvkcollab.dll'
  step unload_now client --gtest_filter='UnloadNow.*'
  step com_client client --gtest_filter='-UnloadNow.*:ExtensionServer.*:Unregistered.*'
  if step register_extension regsvr 'C:\ext\collabext.dll'; then
    step extension_server client --gtest_filter='ExtensionServer.*'
    step unregister_extension regsvr /u 'C:\ext\collabext.dll'
  fi
  # The suite registers its own program, and its outside client the module beside it, as the
# server: the module is registered again from the patch folder after them.
  step collab_suite win collab_suite_win32.exe --gtest_filter="-$SUITE_EXCLUDED"
  step collab_suite_client bash -c 'cd "$1" && wine collab_suite_client_win32.exe --gtest_filter="-$2"' - \
    "$C/suite-client" "$SUITE_CLIENT_EXCLUDED"
  step register_again regsvr 'C:\patch\cvkcollab.dll'
  step unregister regsvr /u 'C:\patch\cvkcollab.dll'
  step unregistered client --gtest_filter='Unregistered.*'
fi
declare -F pw_wine_cleanup >/dev/null && pw_wine_cleanup

passed=0
for r in "${results[@]}"; do [ "$r" = PASS ] && passed=$((passed + 1)); done
echo
echo "wine-com stage: $passed of ${#results[@]} steps passed; logs in $OUT"
[ "$failed" -eq 0 ]
