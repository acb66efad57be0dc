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
# shellcheck source=scripts/wine-env.sh
source "$ROOT/scripts/wine-env.sh"
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
OUT=$BUILD/wine-com-results
TARGETS=(cvkcollab collab_extension collab_com_client collab_suite_win32 collab_suite_client_win32)

# Tests of the module's suite that cannot run over the real platform:
#  - RegistrationTest.RegisterWritesEveryKeyAndValueOfTheScript: expects TypeLib\...\1.0\FLAGS
#    "0"; Wine's RegisterTypeLib writes the library flags with LIBFLAG_FHASDISKIMAGE, "8". The
#    keys and values themselves are checked by the client and by the wine stage's reg query.
SUITE_EXCLUDED='RegistrationTest.RegisterWritesEveryKeyAndValueOfTheScript'
# Of the suite's outside client:
#  - ClientTest.RegistrationNamesTheLibrarysRealPathAndCoCreateInstanceFindsIt: ends by asking
#    for the class as a local server, which it has not; Wine asks its service for ten seconds
#    and answers REGDB_E_KEYMISSING, not REGDB_E_CLASSNOTREG. Registration and CoCreateInstance
#    by class id are the com_client step's.
SUITE_CLIENT_EXCLUDED='ClientTest.RegistrationNamesTheLibrarysRealPathAndCoCreateInstanceFindsIt'

step_build() { pw_win32_build "${TARGETS[@]}"; }

step_wine_setup() {
  pw_wine_stage_setup || return 1
  mkdir -p "$C/patch" "$C/ext" "$C/wine-com" &&
    cp "$PW_DIST/cvkcollab.dll" "$C/patch/" &&
    cp "$BUILD/peers/extension/collabext.dll" "$C/ext/" &&
    cp "$BUILD/tests/wine-com/collab_com_client.exe" "$BUILD/tests/wine-com/collab_suite_win32.exe" \
       collab/res/Collaboration.rgs "$C/wine-com/" &&
    # The suite's outside client loads the module and the extension stand-in from its own folder.
    mkdir -p "$C/suite-client" &&
    cp "$BUILD/tests/wine-com/collab_suite_client_win32.exe" "$PW_DIST/cvkcollab.dll" \
       "$BUILD/peers/extension/collabext.dll" "$C/suite-client/"
}

win() { (cd "$C/wine-com" && wine "$@"); }
client() { win collab_com_client.exe "$@"; }
regsvr() { win regsvr32 /s "$@"; }

step_register() { regsvr 'C:\patch\cvkcollab.dll'; }
step_unload_now() { client --gtest_filter='UnloadNow.*'; }
step_com_client() { client --gtest_filter='-UnloadNow.*:ExtensionServer.*:Unregistered.*'; }
step_register_extension() { regsvr 'C:\ext\collabext.dll'; }
step_extension_server() { client --gtest_filter='ExtensionServer.*'; }
step_unregister_extension() { regsvr /u 'C:\ext\collabext.dll'; }
step_collab_suite() { win collab_suite_win32.exe --gtest_filter="-$SUITE_EXCLUDED"; }
step_collab_suite_client() {
  (cd "$C/suite-client" && wine collab_suite_client_win32.exe --gtest_filter="-$SUITE_CLIENT_EXCLUDED")
}
step_register_again() { regsvr 'C:\patch\cvkcollab.dll'; }
step_unregister() { regsvr /u 'C:\patch\cvkcollab.dll'; }
step_unregistered() { client --gtest_filter='Unregistered.*'; }

# The suite registers its own program, and its outside client the module beside it, as the
# server: the module is registered again from the patch folder after them.
pw_step_table <<'EOF'
build
wine_setup             build
register               wine_setup
unload_now             register
com_client             register
register_extension     wine_setup
extension_server       register_extension
unregister_extension   register_extension
collab_suite           wine_setup
collab_suite_client    wine_setup
register_again         wine_setup
unregister             register_again
unregistered           unregister
EOF

pw_stage_run "$OUT" "wine-com stage"
