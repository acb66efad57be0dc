#!/usr/bin/env bash
# The release stage: what `cmake --build build/win32` leaves in dist/ is what the field gets.
#  - the patch folder's binaries are stripped, each with its debug information in dist/symbols
#    (named and checked by .gnu_debuglink), and a crash address from Wine turns into the
#    function and line of the module's source;
#  - the archive dist/mepatch-<version>.zip and both SHA256SUMS check out as README tells a
#    technician, and the folder fits one diskette;
#  - docs/field-guide.md quotes every text the program can show;
#  - the kit dist/sdk compiles its client on its own, and the client runs under Wine;
#  - a relay trace of the patch's binaries under Wine, the whole install sequence included, shows
#    no call outside the allow-list.
# Logs: build/win32/release-results/. Exit status 1 on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
OUT=$BUILD/release-results
PY=/usr/bin/python3
DIST=$ROOT/dist
PRODUCT=(mepatch.exe cvkcollab.dll patchkit.dll btnreg.dll resxlat.dll)

step_build() {
  cmake --preset win32 -B "$BUILD" -DPW_WERROR=ON &&
    cmake --build "$BUILD" -j "$PW_JOBS" &&
    cmake --build "$BUILD" -j "$PW_JOBS" --target crash_report load_cycles
}

step_symbols() {
  local f files=()
  for f in "${PRODUCT[@]}"; do files+=("$DIST/patch/$f"); done
  $PY tools/pe_check.py --symbols "$DIST/symbols" "${files[@]}"
}

# The check must notice debug information that is not the binary's own.
step_symbols_rejects() {
  local dir=$OUT/rejects out
  rm -rf "$dir" && mkdir -p "$dir/symbols" &&
    cp "$DIST/patch/resxlat.dll" "$dir/" && cp "$DIST/symbols/resxlat.dll.debug" "$dir/symbols/" || return 1
  printf 'x' >>"$dir/symbols/resxlat.dll.debug"
  if out=$($PY tools/pe_check.py --symbols "$dir/symbols" "$dir/resxlat.dll"); then
    echo "accepted a changed debug file: $out"; return 1
  fi
  echo "$out"
  grep -q 'does not have the CRC' <<<"$out"
}

step_wine_setup() {
  # shellcheck source=scripts/wine-env.sh
  source "$ROOT/scripts/wine-env.sh"
  pw_wine_setup || return 1
  C="$WINEPREFIX/drive_c"
}

# A fault inside cvkcollab.dll, reported as a field machine does (address and load address),
# turned into function and line with the mingw-w64 tools and nothing but dist/symbols.
step_crash_address() {
  local dir="$C/crash" report fault base image addr lines
  mkdir -p "$dir" && cp "$DIST/patch/cvkcollab.dll" "$BUILD/tests/wine-com/crash_report.exe" "$dir/" || return 1
  report=$(cd "$dir" && wine crash_report.exe 'C:\crash\cvkcollab.dll' | tr -d '\r')
  echo "$report"
  [[ "$report" =~ ^fault\ 0xc0000005\ at\ 0x([0-9a-f]+)\ in\ cvkcollab.dll\ loaded\ at\ 0x([0-9a-f]+)$ ]] ||
    { echo "no access violation reported"; return 1; }
  fault=$((16#${BASH_REMATCH[1]})); base=$((16#${BASH_REMATCH[2]}))
  image=$($PY -c 'import pefile,sys; print(pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.ImageBase)' \
          "$DIST/patch/cvkcollab.dll") || return 1
  # The address as the debug information has it: the offset into the module at its preferred base.
  addr=$(printf '0x%x' $((fault - base + image)))
  echo "offset 0x$(printf '%x' $((fault - base))) into the module: $addr at its preferred base"
  # Function and line of every frame inlined there, innermost first (addr2line keeps the names
  # mangled for this target; c++filt reads them).
  lines=$(i686-w64-mingw32-addr2line -f -i -e "$DIST/symbols/cvkcollab.dll.debug" "$addr" | c++filt) || return 1
  echo "$lines"
  # The innermost frame is a named function at a line of the module's own sources (the fault
  # lies where the module asks the broken object for its callback interface).
  sed -n 1p <<<"$lines" | grep -vq '^??' &&
    sed -n 2p <<<"$lines" | grep -Eq '^/patchwell/collab/[A-Za-z]+\.(cpp|h):[1-9][0-9]*'
}

ARCHIVE_ARGS=(--guide docs/field-guide.md --samples peers/samples --sources "$ROOT")

# A build without the maker's folder makes the demonstration archive: its name, its README.TXT,
# the guide's heading say so, and its stand-ins read no staged faults (the Wine tests' flavour
# in wine/fixtures/standins does).
step_archive() {
  local archive tmp f
  archive=$(ls "$DIST"/mepatch-*.zip) || return 1
  [ "$(wc -l <<<"$archive")" -eq 1 ] || { echo "more than one archive: $archive"; return 1; }
  [[ "$archive" == */mepatch-*-demo.zip ]] || { echo "a build of the samples and stand-ins named $archive"; return 1; }
  $PY tools/patch_archive.py verify "$DIST/patch" "$archive" "${ARCHIVE_ARGS[@]}" || return 1
  # What README tells a technician.
  (cd "$DIST" && sha256sum -c SHA256SUMS) || return 1
  tmp=$OUT/unpacked
  # Unpacked with Python's zip module (unzip need not be installed), checked with sha256sum.
  rm -rf "$tmp" && mkdir -p "$tmp" && $PY -m zipfile -e "$archive" "$tmp" && (cd "$tmp" && sha256sum -c SHA256SUMS) ||
    return 1
  head -1 "$tmp/README.TXT" | grep -q '^DEMONSTRATION ARCHIVE' && head -1 "$tmp/GUIDE.TXT" | grep -q '^DEMONSTRATION ARCHIVE' ||
    { echo "README.TXT or GUIDE.TXT does not begin with the label"; return 1; }
  ! command -v file >/dev/null || file "$tmp/GUIDE.TXT" "$tmp/README.TXT"
  for f in patchkit.dll btnreg.dll; do
    grep -q 'Software\\Stand-ins' "$BUILD/wine/fixtures/standins/$f" || { echo "the test flavour of $f reads no staging"; return 1; }
    ! grep -q 'Stand-ins' "$tmp/$f" || { echo "the shipped $f reads the staged faults"; return 1; }
  done
}

# The field release's check, with a fake maker's folder: one that holds a sample or a stand-in is
# refused, one of the maker's own files (here: files that are neither) is named a field release;
# a demonstration archive renamed as a field release fails verify. And the build's setting: a
# maker's folder that lacks a file fails the configuration, naming it; a complete one fills the
# patch folder.
step_field_release() {
  local dir=$OUT/field maker out f bad
  rm -rf "$dir" && mkdir -p "$dir/maker" && maker=$dir/maker || return 1
  for f in cvkwiamd.dll cv74sti.inf cv7400cp.inf cv7400cp.vxd patchkit.dll btnreg.dll resxlat.dll; do
    printf 'the maker'"'"'s %s\r\n' "$f" >"$maker/$f"
  done
  field() {  # FOLDER: the maker's files with the built ones, made into a field release
    rm -rf "$dir/patch" "$dir/out" && mkdir -p "$dir/patch" "$dir/out" &&
      cp "$1"/* "$dir/patch/" && cp "$DIST/patch/mepatch.exe" "$DIST/patch/cvkcollab.dll" "$DIST/patch/Lexicon.dat" "$dir/patch/" &&
      $PY tools/patch_archive.py make "$dir/patch" "$dir/out/mepatch-2.0.0.1.zip" "${ARCHIVE_ARGS[@]}"
  }
  for bad in "peers/samples/cvkwiamd.dll:cvkwiamd.dll is a sample" "peers/samples/cv74sti.inf:cv74sti.inf is a sample" \
             "$DIST/patch/patchkit.dll:patchkit.dll is a stand-in" \
             "$BUILD/wine/fixtures/standins/btnreg.dll:btnreg.dll is a stand-in" "$DIST/patch/resxlat.dll:resxlat.dll is a stand-in"; do
    rm -rf "$dir/bad" && cp -r "$maker" "$dir/bad" && cp "${bad%%:*}" "$dir/bad/" || return 1
    if out=$(field "$dir/bad" 2>&1); then echo "made a field release with ${bad%%:*}: $out"; return 1; fi
    echo "$out"
    grep -q "no field release: .*${bad#*:}" <<<"$out" || return 1
    [ ! -e "$dir/out/mepatch-2.0.0.1.zip" ] || { echo "an archive was left"; return 1; }
  done
  field "$maker" && $PY tools/patch_archive.py verify "$dir/patch" "$dir/out/mepatch-2.0.0.1.zip" "${ARCHIVE_ARGS[@]}" || return 1
  $PY -m zipfile -l "$dir/out/mepatch-2.0.0.1.zip" | grep -q README.TXT && { echo "a field release with README.TXT"; return 1; }
  # The demonstration archive under a field release's name.
  rm -rf "$dir/out" && mkdir -p "$dir/out" && cp "$DIST"/mepatch-*-demo.zip "$dir/out/mepatch-2.0.0.1.zip" &&
    cp "$DIST/GUIDE.TXT" "$dir/out/" || return 1
  (cd "$dir/out" && sha256sum mepatch-2.0.0.1.zip GUIDE.TXT | sort -k2 >SHA256SUMS)
  if out=$($PY tools/patch_archive.py verify "$DIST/patch" "$dir/out/mepatch-2.0.0.1.zip" "${ARCHIVE_ARGS[@]}"); then
    echo "verify took the demonstration archive for a field release: $out"; return 1
  fi
  echo "$out"
  grep -q 'named as a field release, but .*cvkwiamd.dll is a sample' <<<"$out" || return 1
  # The build's setting.
  rm "$dir/bad/cvkwiamd.dll"
  if out=$(cmake --preset win32 -B "$dir/build-bad" -DPW_MAKER_DIR="$dir/bad" -DPW_DIST_DIR="$dir/dist-bad/patch" 2>&1); then
    echo "configured with a maker's folder that lacks cvkwiamd.dll"; return 1
  fi
  tr '\n' ' ' <<<"$out" | tr -s ' ' | grep -q "lacks the maker's cvkwiamd.dll" || { echo "$out" | tail -5; return 1; }
  PW_MAKER_DIR=$maker cmake --preset win32 -B "$dir/build" -DPW_DIST_DIR="$dir/dist/patch" >/dev/null &&
    cmake --build "$dir/build" --target patch_payload >/dev/null || return 1
  for f in "$maker"/*; do cmp "$f" "$dir/dist/patch/$(basename "$f")" || return 1; done
  echo "the maker's folder fills the patch folder"
  rm -rf "$dir/build" "$dir/build-bad"
}

step_field_guide() { $PY tools/check_field_guide.py docs/field-guide.md "$DIST/patch" installer; }

# The kit on its own: its client compiles from dist/sdk alone, warnings as errors.
step_kit_compile() {
  local f
  for f in Collaboration.idl Collaboration.h Collaboration.tlb CallbackStub.h collab-demo.cpp collaboration.md; do
    [ -s "$DIST/sdk/$f" ] || { echo "the kit lacks $f"; return 1; }
  done
  cmp "$DIST/sdk/Collaboration.tlb" "$BUILD/collab/cvkcollab.tlb" || return 1
  mkdir -p "$OUT/kit" &&
    i686-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -I "$DIST/sdk" "$DIST/sdk/collab-demo.cpp" \
      -o "$OUT/kit/collab-demo.exe" -static -lole32 -luuid
}

step_kit_run() {
  local dir="$C/kit" out
  mkdir -p "$dir" && cp "$OUT/kit/collab-demo.exe" "$DIST/patch/cvkcollab.dll" "$dir/" || return 1
  out=$(cd "$dir" && wine collab-demo.exe | tr -d '\r') || { echo "$out"; return 1; }
  echo "$out"
  [ "$(tail -1 <<<"$out")" = "The exchange went as expected." ]
}

# The patch's binaries at work under a relay trace of every call they make: the welcome prompt
# of mepatch.exe (answered Cancel), cvkcollab.dll registered, used through COM and unregistered,
# the other DLLs loaded, used where they can be and unloaded. (load_cycles' own verdict on leaks
# does not count here: the trace itself takes memory.)
step_relay() {
  local dir="$C/relay" f binaries=() rc=0
  mkdir -p "$dir/patch" && cp "$DIST"/patch/* "$dir/patch/" &&
    cp "$BUILD/wine/bin/msgdriver.exe" "$BUILD/tests/wine-com/load_cycles.exe" "$dir/" || return 1
  for f in "${PRODUCT[@]}"; do binaries+=("$DIST/patch/$f"); done
  relay() { (cd "$1" && shift && WINEDEBUG=-all,+relay,+loaddll wine "$@" 2>>"$OUT/relay.trace" | tr -d '\r'); }
  : >"$OUT/relay.trace"
  relay "$dir/patch" ../msgdriver.exe -out boxes.txt -answers IDCANCEL -timeout 120 -- mepatch.exe || rc=1
  relay "$dir" regsvr32 /s 'C:\relay\patch\cvkcollab.dll' || rc=1
  relay "$dir" load_cycles.exe com 2
  relay "$dir" regsvr32 /s /u 'C:\relay\patch\cvkcollab.dll' || rc=1
  relay "$dir" load_cycles.exe dll 'C:\relay\patch\patchkit.dll' 2
  relay "$dir" load_cycles.exe dll 'C:\relay\patch\btnreg.dll' 2 RefreshSTIMON
  relay "$dir" load_cycles.exe dll 'C:\relay\patch\resxlat.dll' 2
  [ "$rc" -eq 0 ] || { echo "a traced run failed"; return 1; }
  # The trace (some hundred MB) stays only when it shows a fault.
  $PY tools/relay_allowlist.py --binary "${binaries[@]}" -- "$OUT/relay.trace" && rm -f "$OUT/relay.trace"
}

step_host_sim() { pw_host_sim_build; }

# The whole install sequence under the same trace: the example machine of the wine stage's
# complete scenario (tests/wine-patch/machine.sh), the prompts answered OK, OK and No.
step_relay_install() {
  (
    DIST=$ROOT/dist/patch BIN=$BUILD/wine/bin FIX=$BUILD/wine/fixtures
    HOSTSIM=$BUILD/host-sim/installer/mepatch
    # shellcheck source=tests/wine-patch/machine.sh
    source "$ROOT/tests/wine-patch/machine.sh"
    dir=$OUT/install binaries=() rc=0
    for f in "${PRODUCT[@]}"; do binaries+=("$DIST/$f"); done
    rm -rf "$dir" && mkdir -p "$dir" && patch_machine_init &&
      patch_run_host complete "$dir" && patch_stage complete "$dir" || exit 1
    app="$PATCH_DRIVES/d/Program Files/CV Pictora Pro"
    (cd "$app" && exec wine "CV Pictora Pro.exe") &
    pid=$!
    pw_wait_for 20 harness wintool.exe find KestrelClass "" || { echo "no KestrelClass window"; exit 1; }
    (cd "$PATCH_DRIVES/e/PATCH" && WINEDEBUG=-all,+relay,+loaddll wine 'C:\harness\msgdriver.exe' \
        -out 'C:\harness\boxes.txt' -answers IDOK,IDOK,IDNO -ignore "About Patchwell" -timeout 180 -- mepatch.exe \
        2>"$OUT/install.trace") || rc=$?
    harness wintool.exe close KestrelClass "" 5000 >/dev/null 2>&1
    wait "$pid" 2>/dev/null
    tr -d '\r' <"$C/harness/boxes.txt"
    [ "$rc" -eq 0 ] || { echo "msgdriver exit status $rc"; exit 1; }
    grep -q 'ExitWindowsEx\|mepatch' "$OUT/install.trace" || { echo "nothing traced"; exit 1; }
    $PY tools/relay_allowlist.py --binary "${binaries[@]}" -- "$OUT/install.trace" && rm -f "$OUT/install.trace"
  )
}

pw_step_table <<'EOF'
build
symbols          build
symbols_rejects  build
wine_setup       build
crash_address    wine_setup
archive          build
field_release    build
field_guide      build
kit_compile      build
kit_run          kit_compile wine_setup
relay            wine_setup
host_sim
relay_install    host_sim wine_setup
EOF

mkdir -p "$OUT"
rm -f "$OUT"/*.log "$OUT"/*.trace
pw_run_steps "$OUT"
declare -F pw_wine_cleanup >/dev/null && pw_wine_cleanup

echo
echo "logs in $OUT"
pw_steps_summary "release stage"
