#!/usr/bin/env bash
# The release stage: what `cmake --build build/win32` leaves in dist/ is what the field gets.
#  - the patch folder's binaries are stripped, each with its debug information in dist/symbols
#    (named and checked by .gnu_debuglink), and a crash address from Wine turns into the
#    function and line of the module's source (the worked example: crash-example.txt);
#  - the archive is labelled by what it holds: without the maker's folder the demonstration
#    archive dist/mepatch-<version>-demo.zip, whose stand-ins read no staged faults; a fake
#    maker's folder with a sample or a stand-in is refused as a field release;
#  - the archive, GUIDE.TXT and both SHA256SUMS check out as README tells a technician, and the
#    files fit one diskette;
#  - docs/field-guide.md quotes every text the program can show, and what it says of the window,
#    the driver update and the scanning application's windows is what runs of the program show;
#  - the kit dist/sdk compiles its clients (C++ and C) on its own, and they run under Wine: the C
#    client against the registered module under Wine set to Windows Me, 98, 2000, XP, 7 and 10,
#    and in a 64-bit prefix;
#  - a relay trace of the patch's binaries under Wine, the whole install sequence included, shows
#    no call outside the allow-list;
#  - the README's picture is taken of the example machine's run (docs/mepatch-progress.png).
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
  # The worked example that README points to, from this very build.
  {
    echo "A fault in cvkcollab.dll of this build, as crash_report.exe reported it under Wine:"
    echo "  $report"
    echo "The offset into the module, 0x$(printf '%x' $((fault - base))), plus its preferred base, 0x$(printf '%x' "$image")"
    echo "(i686-w64-mingw32-objdump -p dist/patch/cvkcollab.dll | grep ImageBase), is $addr:"
    echo "  i686-w64-mingw32-addr2line -f -i -e dist/symbols/cvkcollab.dll.debug $addr | c++filt"
    sed 's/^/  /' <<<"$lines"
  } >"$OUT/crash-example.txt"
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

# What the staging does to each flavour, tried under Wine: with btnreg.RefreshSTIMON staged to
# fail, the Wine tests' btnreg.dll fails the call (0) and the shipped one makes it (1).
step_standins_staging() {
  local dir="$C/flavours" f key='HKLM\Software\Stand-ins' got rc=0
  mkdir -p "$dir/test" "$dir/shipped" && cp "$BUILD/wine/bin/dllcall.exe" "$dir/" &&
    cp "$BUILD/wine/fixtures/standins/btnreg.dll" "$dir/test/" && cp "$DIST/patch/btnreg.dll" "$dir/shipped/" || return 1
  pw_wreg add "$key" /v btnreg.RefreshSTIMON /d fail /f >/dev/null || return 1
  for f in test:0x00000000 shipped:0x00000001; do
    got=$(cd "$dir" && wine dllcall.exe "C:\\flavours\\${f%%:*}\\btnreg.dll" RefreshSTIMON | tr -d '\r')
    echo "${f%%:*} flavour, the refresh staged to fail: RefreshSTIMON() = $got"
    [ "$got" = "${f#*:}" ] || rc=1
  done
  pw_wreg delete "$key" /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Patchwell' /f >/dev/null 2>&1
  return "$rc"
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
  # A refused build leaves no field release of an earlier one beside the folder.
  cp "$DIST/patch/patchkit.dll" "$dir/patch/" || return 1
  if $PY tools/patch_archive.py make "$dir/patch" "$dir/out/mepatch-2.0.0.1.zip" "${ARCHIVE_ARGS[@]}" 2>/dev/null; then
    echo "made a field release with a stand-in"; return 1
  fi
  [ ! -e "$dir/out/mepatch-2.0.0.1.zip" ] && [ ! -e "$dir/out/SHA256SUMS" ] ||
    { echo "the earlier field release was left beside a refused folder"; return 1; }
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

# Every text quoted, and what the guide says of the window, the driver update's error codes and
# the scanning application's windows checked against runs of the host build on the example machine.
step_field_guide() {
  $PY tools/check_field_guide.py docs/field-guide.md "$DIST/patch" installer \
    --runner "$BUILD/host-sim/installer/mepatch" --machine examples/machine
}

# The kit on its own: its clients, C++ and C, compile from dist/sdk alone, warnings as errors,
# with the build lines docs/collaboration.md gives.
# Each version as the client's GetVersionExA sees it (Windows 10 reports 6.2 to a program without
# a compatibility manifest, as Windows 8 and later do).
declare -A KIT_WINDOWS=([win98]="4.10, platform 1" [win2k]="5.0, platform 2" [winxp]="5.1, platform 2"
                        [win7]="6.1, platform 2" [win10]="6.2, platform 2")
CLSID_COLLABORATOR='{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}'
step_kit_compile() {
  local f
  for f in Collaboration.idl Collaboration.h Collaboration.tlb CallbackStub.h collab-demo.cpp CallbackStub_c.h \
           collab-client.c collaboration.md; do
    [ -s "$DIST/sdk/$f" ] || { echo "the kit lacks $f"; return 1; }
  done
  cmp "$DIST/sdk/Collaboration.tlb" "$BUILD/collab/cvkcollab.tlb" || return 1
  mkdir -p "$OUT/kit" &&
    i686-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -I "$DIST/sdk" "$DIST/sdk/collab-demo.cpp" \
      -o "$OUT/kit/collab-demo.exe" -static -lole32 -luuid &&
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$DIST/sdk" "$DIST/sdk/collab-client.c" \
      -o "$OUT/kit/collab-client.exe" -lole32 -loleaut32 -luuid
}

# What the guide says of a -static component whose callback throws: the process ends.
step_kit_throw() {
  local dir="$C/kit-throw" out rc=0
  mkdir -p "$dir" && cp "$DIST/patch/cvkcollab.dll" "$dir/" &&
    i686-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -I "$DIST/sdk" tests/release/kit-throw.cpp \
      -o "$dir/kit-throw.exe" -static -lole32 -luuid || return 1
  out=$(set -o pipefail; cd "$dir" && wine kit-throw.exe 2>&1 | tr -d '\r') || rc=$?
  echo "$out"
  echo "exit status $rc"
  [ "$rc" -ne 0 ] && grep -q '^posting' <<<"$out" && ! grep -q '^post returned' <<<"$out"
}

# kit_client PREFIX_DRIVE_C [REGSVR32]: the C client against cvkcollab.dll registered with regsvr32
# (the prefix's own, or the one named), then unregistered.
kit_client() {
  local dir="$1/kit" regsvr32=${2:-regsvr32} out rc=0
  mkdir -p "$dir" && cp "$OUT/kit/collab-client.exe" "$DIST/patch/cvkcollab.dll" "$dir/" || return 1
  (cd "$dir" && wine "$regsvr32" /s 'C:\kit\cvkcollab.dll') || { echo "regsvr32 failed"; return 1; }
  out=$(cd "$dir" && wine collab-client.exe | tr -d '\r') || rc=1
  (cd "$dir" && wine "$regsvr32" /s /u 'C:\kit\cvkcollab.dll') || { echo "regsvr32 /u failed"; rc=1; }
  grep '^Windows ' <<<"$out"
  echo "$out" | tail -1
  [ "$rc" -eq 0 ] && [ "$(tail -1 <<<"$out")" = "The exchange went as expected." ] || { echo "$out"; return 1; }
  KIT_SEEN=$(grep '^Windows ' <<<"$out")
}

step_kit_run() {
  local dir="$C/kit" out
  mkdir -p "$dir" && cp "$OUT/kit/collab-demo.exe" "$DIST/patch/cvkcollab.dll" "$dir/" || return 1
  out=$(cd "$dir" && wine collab-demo.exe | tr -d '\r') || { echo "$out"; return 1; }
  echo "$out"
  [ "$(tail -1 <<<"$out")" = "The exchange went as expected." ] || return 1
  echo "C client, Windows Me:"
  kit_client "$C" && [ "$KIT_SEEN" = "Windows 4.90, platform 1" ]
}

# Component developers run later Windows too: the C client, the module registered, under Wine set
# to each version in turn (this stage's prefix), then in a 64-bit prefix of its own, where the
# 32-bit module is registered with SysWOW64's regsvr32 and its class is in the 32-bit view only.
step_kit_versions() {
  local v rc=0
  for v in win98 win2k winxp win7 win10; do
    pw_wreg add 'HKCU\Software\Wine' /v Version /d "$v" /f >/dev/null 2>&1 || { echo "cannot set $v"; rc=1; continue; }
    echo "C client, Wine as $v:"
    kit_client "$C" || rc=1
    [ "$KIT_SEEN" = "Windows ${KIT_WINDOWS[$v]}" ] || { echo "expected Windows ${KIT_WINDOWS[$v]}"; rc=1; }
  done
  pw_wreg add 'HKCU\Software\Wine' /v Version /d winme /f >/dev/null 2>&1 || rc=1
  return "$rc"
}

step_kit_win64() {
  (
    export WINEPREFIX="$PW_WINE_ROOT/prefix64" WINEARCH=win64
    trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT
    mkdir "$WINEPREFIX" && wineserver -p && wineboot -i >"$OUT/wineboot64.log" 2>&1 && pw_wine_sandbox || exit 1
    key="HKCR\\CLSID\\$CLSID_COLLABORATOR"
    c64="$WINEPREFIX/drive_c"
    mkdir -p "$c64/kit" && cp "$OUT/kit/collab-client.exe" "$DIST/patch/cvkcollab.dll" "$c64/kit/" || exit 1
    (cd "$c64/kit" && wine 'C:\windows\syswow64\regsvr32.exe' /s 'C:\kit\cvkcollab.dll') || { echo "regsvr32 failed"; exit 1; }
    (cd "$c64" && wine reg query "$key" /reg:32 >/dev/null 2>&1) || { echo "no class in the 32-bit view"; exit 1; }
    if (cd "$c64" && wine reg query "$key" /reg:64 >/dev/null 2>&1); then echo "the class is in the 64-bit view"; exit 1; fi
    echo "64-bit prefix: the class in the 32-bit view only"
    (cd "$c64/kit" && wine 'C:\windows\syswow64\regsvr32.exe' /s /u 'C:\kit\cvkcollab.dll') || exit 1
    echo "C client, 64-bit prefix (Wine as Windows 10, the module registered by SysWOW64's regsvr32):"
    kit_client "$c64" 'C:\windows\syswow64\regsvr32.exe'
  )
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
  printf '%s\n' 'answer = Setup | This program updates*: IDCANCEL' >"$dir/patch/answers.ini"
  relay "$dir/patch" ../msgdriver.exe -out boxes.txt -answers answers.ini -timeout 120 -- mepatch.exe || rc=1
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
    # Answered as the scenario's settings say, as the scenarios' runs are.
    cp "$dir/host-work/scenario/settings.ini" "$C/harness/settings.ini" || exit 1
    (cd "$PATCH_DRIVES/e/PATCH" && WINEDEBUG=-all,+relay,+loaddll wine 'C:\harness\msgdriver.exe' \
        -out 'C:\harness\boxes.txt' -answers 'C:\harness\settings.ini' -ignore "About Patchwell" -timeout 180 -- mepatch.exe \
        2>"$OUT/install.trace") || rc=$?
    harness wintool.exe close KestrelClass "" 5000 >/dev/null 2>&1
    wait "$pid" 2>/dev/null
    tr -d '\r' <"$C/harness/boxes.txt"
    [ "$rc" -eq 0 ] || { echo "msgdriver exit status $rc"; exit 1; }
    grep -q 'ExitWindowsEx\|mepatch' "$OUT/install.trace" || { echo "nothing traced"; exit 1; }
    $PY tools/relay_allowlist.py --binary "${binaries[@]}" -- "$OUT/install.trace" && rm -f "$OUT/install.trace"
  )
}

# The README's picture, from this build: the example machine's run under Wine, photographed while
# the restart prompt (the third box) is up over the finished progress dialog. The status line the
# picture shows is the one the run's transcript has before that prompt, and the README's caption
# quotes it. Written to docs/mepatch-progress.png (and the stage's logs).
step_screenshot() {
  (
    DIST=$ROOT/dist/patch BIN=$BUILD/wine/bin FIX=$BUILD/wine/fixtures
    HOSTSIM=$BUILD/host-sim/installer/mepatch
    # shellcheck source=tests/wine-patch/machine.sh
    source "$ROOT/tests/wine-patch/machine.sh"
    dir=$OUT/screenshot
    third_box() { [ "$(grep -c . "$C/harness/boxes.txt" 2>/dev/null)" -ge 3 ]; }
    photo() {  # the third box is up: its line is written before it is held
      pw_wait_for 120 third_box || return 1
      sleep 0.5
      import -display "$DISPLAY" -window root "$1/root.png" &&
        convert "$1/root.png" -bordercolor black -border 1 -trim +repage -strip "$OUT/mepatch-progress.png"
    }
    rm -rf "$dir" && mkdir -p "$dir" && patch_machine_init && patch_run_host example "$dir" || exit 1
    PATCH_DURING=photo patch_run_wine example "$dir" -holdat 3:3000 || exit 1
    patch_compare "$dir" || exit 1
    status=$(sed -n 's/^  status "\(.*\)"$/\1/p' "$dir/wine.txt" | tail -1)
    echo "status line at the restart prompt: $status"
    [ -n "$status" ] && grep -qF "![The patch under Wine: \"$status\"" README.md ||
      { echo "README.md's picture caption does not quote \"$status\""; exit 1; }
    cp "$OUT/mepatch-progress.png" docs/mepatch-progress.png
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
standins_staging wine_setup
kit_compile      build
kit_run          kit_compile wine_setup
kit_versions     kit_compile wine_setup
kit_win64        kit_compile wine_setup
kit_throw        build wine_setup
relay            wine_setup
host_sim
field_guide      build host_sim
relay_install    host_sim wine_setup
screenshot       host_sim wine_setup
EOF

mkdir -p "$OUT"
rm -f "$OUT"/*.log "$OUT"/*.trace
pw_run_steps "$OUT"
declare -F pw_wine_cleanup >/dev/null && pw_wine_cleanup

echo
echo "logs in $OUT"
pw_steps_summary "release stage"
