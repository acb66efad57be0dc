#!/usr/bin/env bash
# The Windows stage: builds the win32 preset with warnings as errors, checks every built binary
# with tools/pe_check.py, then runs the Wine harness in a throwaway sandboxed prefix.
# Logs, transcripts and screenshots go to build/win32/wine-results/. Exit status 1 on any failure.
#
# Steps run in the order of the step table below (scripts/lib.sh); a step whose prerequisite did
# not pass is reported as skipped (and fails the stage). Add a step: write step_<name> and give it
# a line, with its prerequisites, in the table.
#
# For work on the harness itself: PW_WIN32_BUILD_DIR builds elsewhere than build/win32, and
# PW_WINE_TARGETS="a b" builds only those targets (the stage proper builds everything).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/wine-env.sh
source "$ROOT/scripts/wine-env.sh"
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
OUT=$BUILD/wine-results
PY=/usr/bin/python3
BIN=$BUILD/wine/bin
FIX=$BUILD/wine/fixtures
DIST=$ROOT/dist/patch

# The calls msgbox_flags.py reads the message boxes' flags from.
MSGBOX_RELAY='user32.MessageBoxA;user32.MessageBoxExA'

HOSTSIM=$BUILD/host-sim/installer/mepatch
# Every scenario folder of tests/wine-patch/scenarios is a step patch_<name> (the example is the
# main job's; complete has photos of its own).
PATCH_FOLDERS=()
for f in tests/wine-patch/scenarios/*/settings.ini; do
  f=$(basename "$(dirname "$f")")
  case "$f" in example|complete) ;; *) PATCH_FOLDERS+=("$f") ;; esac
done
# The steps and what each needs: the PE checks the build, the Wine steps a prefix, each scenario
# of the real patch against the host simulation (tests/wine-patch/) the host build and the
# machine staged in the prefix.
pw_step_table <<EOF
build
pe_product            build
pe_tests              build
pe_rejects            build
host_sim
patch_tool
wine_setup            build
sandbox               wine_setup
smoke                 wine_setup
msgdriver             wine_setup
stimon                wine_setup
pictora               wine_setup
device                wine_setup
newdev_standin        wine_setup
collab_registration   wine_setup
mepatch_cancel        wine_setup
patch_machine         wine_setup
$(for f in "${PATCH_FOLDERS[@]}"; do echo "patch_$f host_sim patch_machine"; done)
patch_complete        host_sim patch_machine
patch_situations      host_sim patch_machine
EOF

# ---- steps --------------------------------------------------------------------------------

step_build() {
  local targets=()
  if [ -n "${PW_WINE_TARGETS:-}" ]; then
    read -ra targets <<<"$PW_WINE_TARGETS"
    pw_win32_build "${targets[@]}"
    return
  fi
  # Everything, then the binaries outside "all" (the other Wine stages' programs), which the
  # PE checks cover too.
  pw_win32_build && mapfile -t targets <"$BUILD/wine/binary-targets.txt" &&
    cmake --build "$BUILD" -j "$PW_JOBS" --target "${targets[@]}"
}

# Product binaries (the patch folder): the Windows Me rules, allow-list included.
step_pe_product() {
  local f files=() samples
  # The sample payload files (peers/samples/payload.txt) are text, not images.
  samples=" $(awk '!/^#/ && $3 == "sample" { print $1 }' peers/samples/payload.txt | tr '\n' ' ') "
  while IFS= read -r f; do
    [[ "$samples" == *" $(basename "$f") "* ]] || files+=("$f")
  done < <(find "$DIST" -maxdepth 1 -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
  [ ${#files[@]} -gt 0 ] || { echo "no product binaries in $DIST"; return 1; }
  $PY tools/pe_check.py "${files[@]}"
}

# Every other binary of the build (harness programs, fixtures, the extension object), as CMake
# lists them: structure only, as they run under Wine; the smoke pair is held to the product
# rules to prove that our flags meet them.
step_pe_tests() {
  local files=() f
  while IFS= read -r f; do
    case "$f" in "$DIST"/*|*/pwbad.dll) continue ;; esac
    [ -f "$f" ] || { echo "not built: $f"; return 1; }
    files+=("$f")
  done <"$BUILD/wine/binaries.txt"
  $PY tools/pe_check.py --role test "${files[@]}" &&
    $PY tools/pe_check.py --own pwplain.dll "$BIN/pwhello.exe" "$BIN/pwplain.dll"
}

# The check must reject a Unicode-only import.
step_pe_rejects() {
  local out
  if out=$($PY tools/pe_check.py "$BIN/pwbad.dll"); then
    echo "pe_check accepted pwbad.dll: $out"
    return 1
  fi
  echo "$out"
  grep -q 'KERNEL32.dll!CreateFileW' <<<"$out"
}

step_wine_setup() {
  pw_wine_stage_setup || return 1
  echo "fresh prefix in ${PW_WINE_SETUP_SECONDS}s"
  # shellcheck source=tests/wine-patch/machine.sh
  source "$ROOT/tests/wine-patch/machine.sh"
}

# Nothing outside the prefix is reachable as a drive, the user folders are not links, and the
# setup refuses a prefix it did not make.
step_sandbox() {
  local links
  (cd "$C" && wine cmd /c 'dir C:\ >NUL') || { echo "the drive probe does not see C:"; return 1; }
  if (cd "$C" && wine cmd /c 'dir Z:\ >NUL'); then echo "Z: is still a drive"; return 1; fi
  links=$(find "$WINEPREFIX/dosdevices" -maxdepth 1 -type l ! -name c: ! -name 'com*'; find "$C/users" -type l)
  [ -z "$links" ] || { echo "links left: $links"; return 1; }
  local foreign=$OUT/not-ours
  rm -rf "$foreign"
  if (unset WINEPREFIX PW_WINE_READY; PW_WINE_READY=0; export WINEPREFIX=$foreign; pw_wine_setup); then
    echo "setup accepted a WINEPREFIX it did not make"; return 1
  fi
  [ ! -e "$foreign" ] || { echo "setup touched $foreign"; return 1; }
}

# A GUI program importing our DLL runs, draws and is photographed on the Xvfb display.
step_smoke() {
  local dir="$C/smoke" pid rc=0
  mkdir -p "$dir" && cp "$BIN/pwhello.exe" "$BIN/pwplain.dll" "$dir/" || return 1
  (cd "$dir" && exec wine pwhello.exe 4000) &
  pid=$!
  sleep 2
  import -display "$DISPLAY" -window root "$OUT/smoke.png" || { echo "screenshot failed"; return 1; }
  wait "$pid" || rc=$?
  [ "$rc" -eq 42 ] || { echo "pwhello exit status $rc, expected 42"; return 1; }
  local colours
  colours=$(convert "$OUT/smoke.png" -format %k info:)
  echo "screenshot $OUT/smoke.png, $colours colours"
  [ "$colours" -gt 2 ] || { echo "the screenshot shows no window"; return 1; }
}

# The message-box driver against boxes whose calls we know, flags merged from the relay trace.
step_msgdriver() {
  local dir="$C/msgdriver" rc=0
  mkdir -p "$dir" && cp "$BIN/msgdriver.exe" "$BIN/mbdemo.exe" "$dir/" || return 1
  # Answered by what the boxes show; the one-button boxes answer themselves.
  printf '%s\n' 'box = first | Setup | First line\nsecond \"quoted\"' 'answer = first: IDOK' \
    'answer = Setup | Restart*: IDNO' >"$dir/answers.ini"
  (cd "$dir" && pw_relay "$MSGBOX_RELAY" wine msgdriver.exe -out boxes.txt -answers answers.ini \
      -timeout 60 -- mbdemo.exe 2>relay.log) || rc=$?
  cp "$dir/boxes.txt" "$OUT/msgdriver.raw.txt" 2>/dev/null
  [ "$rc" -eq 0 ] || { echo "msgdriver exit status $rc"; cat "$dir/boxes.txt"; return 1; }
  $PY tests/wine/msgbox_flags.py "$dir/boxes.txt" "$dir/relay.log" >"$OUT/msgdriver.txt" || return 1
  diff -u tests/wine/msgdriver/mbdemo.expected "$OUT/msgdriver.txt"
}

# The monitor stand-in records each start with its arguments and show command.
step_stimon() {
  local dir="$C/windows/stimon" log  # Wine's folder is "windows": another case would be a second folder
  mkdir -p "$dir" && cp "$FIX/stimon.exe" "$dir/" || return 1
  (cd "$C" && wine 'C:\windows\stimon\stimon.exe' -q && wine 'C:\windows\stimon\stimon.exe') || return 1
  log=$(tr -d '\r' <"$dir/stimon.log")
  echo "$log"
  [ "$(sed -n 1p <<<"$log" | cut -d' ' -f1-2)" = 'start args="-q"' ] &&
    [ "$(sed -n 2p <<<"$log" | cut -d' ' -f1-2)" = 'start args=""' ] && [ "$(wc -l <<<"$log")" -eq 2 ]
}

# The scanning application: found by class with an empty title, closes on WM_CLOSE; the
# "running" mode adds the window that marks it as running.
step_pictora() {
  local dir="$C/CV" pid rc
  mkdir -p "$dir" && cp "$FIX/CV Pictora Pro.exe" "$FIX/cvipcopy.exe" "$FIX/cvbmset.exe" "$BIN/wintool.exe" "$dir/" ||
    return 1
  (cd "$dir" && exec wine "CV Pictora Pro.exe") &
  pid=$!
  pw_wait_for 10 wine "$dir/wintool.exe" find KestrelClass "" || { echo "no KestrelClass window"; return 1; }
  if wine "$dir/wintool.exe" find - "CV Pictora Pro"; then echo "plain mode shows the running window"; return 1; fi
  if wine "$dir/wintool.exe" find KestrelClass "x"; then echo "a title other than empty matched"; return 1; fi
  wine "$dir/wintool.exe" close KestrelClass "" 5000 || { echo "did not close on WM_CLOSE"; return 1; }
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || { echo "exit status $rc"; return 1; }

  (cd "$dir" && exec wine "CV Pictora Pro.exe" running) &
  pid=$!
  pw_wait_for 10 wine "$dir/wintool.exe" find - "CV Pictora Pro" || { echo "running mode: no titled window"; return 1; }
  wine "$dir/wintool.exe" close KestrelClass "" 5000 || return 1
  wait "$pid" || return 1
  tr -d '\r' <"$dir/pictora.log"
  [ "$(tr -d '\r' <"$dir/pictora.log" | tr '\n' ' ')" = "started WM_CLOSE ended started WM_CLOSE ended " ]
}

# A root-enumerated device with the scanner's hardware id, then Wine's own driver update.
step_device() {
  local dir="$C/device" id out
  mkdir -p "$dir" && cp "$FIX/mkdevice.exe" "$BIN/drvupdate.exe" "$dir/" || return 1
  id=$(cd "$dir" && wine mkdevice.exe | tr -d '\r') || { echo "mkdevice failed"; return 1; }
  echo "device $id"
  pw_wreg query "HKLM\\System\\CurrentControlSet\\Enum\\$id" /v HardwareID | tr -d '\r' | tee "$OUT/device.reg"
  grep -qF 'USB\VID_0C5E&PID_0917' "$OUT/device.reg" || { echo "hardware id not recorded"; return 1; }
  printf '[Version]\r\nSignature="$Windows NT$"\r\n' >"$dir/test.inf"
  out=$(cd "$dir" && wine drvupdate.exe 'USB\VID_0C5E&PID_0917' 'C:\device\test.inf' | tr -d '\r')
  echo "Wine's newdev: $out"
  [ "${out%% *}" = ok ]
}

# The newdev stand-in is the one loaded beside the program, and fails as staged per id.
step_newdev_standin() {
  local dir="$C/standin" key='HKLM\Software\Stand-ins' got want inf='C:\standin\x.inf'
  mkdir -p "$dir" && cp "$BIN/drvupdate.exe" "$FIX/newdev/newdev.dll" "$dir/" || return 1
  printf '[Version]\r\n' >"$dir/x.inf"
  pw_wreg add "$key" /v 'newdev.USB\VID_0C5E&PID_0917' /d 'fail 1004' /f >/dev/null &&
    pw_wreg add "$key" /v 'newdev.SCANNER\LS7400STI' /d 'ok' /f >/dev/null || return 1
  run() { (cd "$dir" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;newdev=n,b" wine drvupdate.exe "$@" | tr -d '\r'); }
  got="$(run 'USB\VID_0C5E&PID_0917' "$inf")|$(run 'SCANNER\LS7400STI' "$inf")|$(run 'USB\OTHER' "$inf")"
  got+="|$(run 'SCANNER\LS7400STI' "$inf" 8)|$(run 'SCANNER\LS7400STI' 'C:\standin\missing.inf')"
  want='fail 1004|ok reboot=0|fail 3758096907|fail 1004|fail 2'
  echo "results: $got"
  [ "$got" = "$want" ] || { echo "expected: $want"; return 1; }
  tr -d '\r' <"$dir/newdev.log" | tee "$OUT/newdev.log"
  [ "$(wc -l <"$OUT/newdev.log")" -eq 5 ] &&
    [ "$(head -1 "$OUT/newdev.log")" = 'hwid="USB\VID_0C5E&PID_0917" inf="C:\standin\x.inf" flags=1 -> FALSE err=1004' ] &&
    [ "$(sed -n 3p "$OUT/newdev.log")" = 'hwid="USB\OTHER" inf="C:\standin\x.inf" flags=1 -> FALSE err=0xE000020B' ]
}

# cvkcollab.dll registers with regsvr32 exactly the keys of its script and its type library;
# registering again replaces the class key as a whole; unregistering removes it all but CLSID.
step_collab_registration() {
  local dir="$C/patch" clsid='{F6ABD510-39A3-4E6C-BF10-7079198D8EB8}' libid='{57BDB524-3CE9-4431-9DBD-B5B285F70FAC}'
  mkdir -p "$dir" && cp "$DIST/cvkcollab.dll" "$dir/" || return 1
  dump() {  # the keys the module owns, as reg prints them, without blank lines
    local k
    for k in 'HKCR\Collaboration.Collaborator.1' 'HKCR\Collaboration.Collaborator' "HKCR\\CLSID\\$clsid" \
             "HKCR\\TypeLib\\$libid"; do
      pw_wreg query "$k" /s 2>/dev/null | tr -d '\r' | sed '/^$/d; /^reg: /d' || echo "(no $k)"
    done
  }
  (cd "$dir" && wine regsvr32 /s 'C:\patch\cvkcollab.dll') || { echo "regsvr32 failed: $?"; return 1; }
  dump >"$OUT/collab-registered.txt"
  diff -u tests/wine/collab/registered.expected "$OUT/collab-registered.txt" || return 1

  # ForceRemove: a value planted under the class key is gone after registering again.
  pw_wreg add "HKCR\\CLSID\\$clsid\\Stale" /ve /d planted /f >/dev/null || return 1
  (cd "$dir" && wine regsvr32 /s 'C:\patch\cvkcollab.dll') || { echo "second regsvr32 failed"; return 1; }
  dump >"$OUT/collab-registered-twice.txt"
  diff -u tests/wine/collab/registered.expected "$OUT/collab-registered-twice.txt" || return 1

  (cd "$dir" && wine regsvr32 /s /u 'C:\patch\cvkcollab.dll') || { echo "regsvr32 /u failed"; return 1; }
  dump >"$OUT/collab-unregistered.txt"
  diff -u tests/wine/collab/unregistered.expected "$OUT/collab-unregistered.txt" || return 1
  pw_wreg query 'HKCR\CLSID' >/dev/null || { echo "HKCR\CLSID is gone"; return 1; }
}

# The real patch from the patch folder: Cancel in the welcome prompt ends it with status 0 and
# nothing else; the prompt over the progress dialog is photographed.
step_mepatch_cancel() {
  local dir="$C/PATCH" pid rc=0
  [ -f "$DIST/mepatch.exe" ] || { echo "no $DIST/mepatch.exe"; return 1; }
  rm -rf "$dir" && mkdir -p "$dir" && cp "$DIST"/* "$BIN/msgdriver.exe" "$dir/" || return 1
  mkdir -p "$C/CV" && cp "$FIX/CV Pictora Pro.exe" "$C/CV/" || return 1
  printf '%s\n' 'answer = Setup | This program updates*: IDCANCEL' >"$dir/answers.ini"
  (cd "$dir" && pw_relay "$MSGBOX_RELAY" wine msgdriver.exe -out boxes.txt -answers answers.ini -hold 1500 \
      -timeout 120 -- mepatch.exe 2>relay.log) &
  pid=$!
  pw_wait_for 60 test -s "$dir/boxes.txt" && import -display "$DISPLAY" -window root "$OUT/mepatch-welcome.png"
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || { echo "msgdriver exit status $rc"; cat "$dir/boxes.txt"; return 1; }
  $PY tests/wine/msgbox_flags.py "$dir/boxes.txt" "$dir/relay.log" >"$OUT/mepatch-cancel.txt" || return 1
  diff -u tests/wine/mepatch/cancel.expected "$OUT/mepatch-cancel.txt"
}

# The host simulation's runner and program, built for the host in a folder of this build, for
# the scenarios' other side, and the installer's host tests, whose runs are the situations.
step_host_sim() { pw_host_sim_build && cmake --build "$BUILD/host-sim" -j "$PW_JOBS" --target installer_tests marked_resxlat; }

# The transcript tool hides only what its normalizations claim to; the staging refuses what it
# cannot honour.
step_patch_tool() { $PY tests/wine-patch/test_patch_transcript.py -v && $PY tests/wine-patch/test_plan.py -v; }

# The machine of the scenarios: D: and E: as folders of the run, the harness in C:\harness, the
# scanner as a SetupAPI device. Copies of the scanning application left on C: by the steps
# above would be found first by the drive search, so they go.
step_patch_machine() {
  find "$C" -iname 'CV Pictora Pro.exe' -delete
  patch_machine_init
}

# One scenario on both sides; the transcripts must be equal (diff -u shows both).
patch_scenario() {  # NAME [MSGDRIVER ARGS...]
  local name=$1 dir=$OUT/patch/$1
  shift
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  patch_run_host "$name" "$dir" || return 1
  patch_run_wine "$name" "$dir" "$@" || return 1
  cat "$dir/wine.txt"
  patch_compare "$dir"
}

# cancel, not_found, running, copy_fails, driver_fails; damaged machines: a launch-name table
# that names nothing, the E-mail and Fax program missing, a monitor value that is no command
# line, one to be expanded. Nothing is registered or started wrongly.
for f in "${PATCH_FOLDERS[@]}"; do eval "step_patch_$f() { patch_scenario $f; }"; done

# Every run of the installer's host tests (tests/installer) on both sides: the host tests keep
# each run's scenario as loaded (PW_EXPORT_SCENARIOS), and every one that the Wine side can
# stage runs there too, the same machine once however many tests run it. Those it cannot stage
# (a real Win32 call made to fail) are listed with the reason in situations/host-only.txt; a
# known difference of the platforms (tests/wine-patch/known-differences.txt) is reported, and
# fails the step when it no longer shows (unless it is one of timing, which may or may not show). PW_WINE_WORKERS prefixes run them side by side.
step_patch_situations() {
  local out=$OUT/situations export=$OUT/situations/exported d h key workers=${PW_WINE_WORKERS:-3} w
  rm -rf "$out" && mkdir -p "$export" || return 1
  PW_EXPORT_SCENARIOS=$export "$BUILD/host-sim/tests/installer/installer_tests" --gtest_brief=1 >"$out/host-tests.log" 2>&1 ||
    { tail -20 "$out/host-tests.log"; return 1; }
  : >"$out/host-only.txt"
  declare -A seen=()
  local runs=()
  for d in "$export"/*/; do
    d=${d%/}
    h=$(cd "$d" && find . -type f ! -name name.txt -print0 | sort -z | xargs -0 sha1sum | sha1sum | cut -c1-12)
    if ! $PY tests/wine-patch/plan.py "$d" "$ROOT/examples/machine" --dist "$DIST:$PATCH_MODULES" >"$d/plan.check"; then
      printf '%s: %s\n' "$(cat "$d/name.txt")" "$(sed -n 's/^refused: //p' "$d/plan.check" | paste -sd';')" >>"$out/host-only.txt"
      continue
    fi
    [ -n "${seen[$h]:-}" ] && { echo "$(cat "$d/name.txt") = ${seen[$h]}" >>"$out/same-machine.txt"; continue; }
    seen[$h]=$(basename "$d")
    runs+=("$d")
  done
  echo "${#runs[@]} machines to run on both sides, $(wc -l <"$out/host-only.txt") runs host only"
  # One prefix per worker, set up one after the other (each takes the first free display).
  local pids=()
  for w in $(seq 1 "$workers"); do
    (
      unset WINEPREFIX
      PW_WINE_READY=0
      pw_wine_setup 2>"$out/worker-$w.setup.log" || exit 1
      C="$WINEPREFIX/drive_c"
      patch_machine_init >>"$out/worker-$w.setup.log" 2>&1 || exit 1
      : >"$out/worker-$w.ready"
      local i=0
      for d in "${runs[@]}"; do
        i=$((i + 1))
        [ $(((i - 1) % workers + 1)) -eq "$w" ] || continue
        key=$(basename "$d")
        local res=$out/$key
        mkdir -p "$res"
        if ! { patch_run_host "$d" "$res" && patch_run_wine "$d" "$res"; } >"$res/run.log" 2>&1; then
          echo "$key failed" >>"$out/worker-$w.results"
        elif patch_compare "$res" >"$res/compare.diff"; then
          echo "$key same" >>"$out/worker-$w.results"
        else
          echo "$key different" >>"$out/worker-$w.results"
        fi
      done
    ) &
    local pid=$!
    pids+=("$pid")
    while [ ! -e "$out/worker-$w.ready" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    [ -e "$out/worker-$w.ready" ] || { wait "$pid"; echo "worker $w: no prefix"; cat "$out/worker-$w.setup.log"; return 1; }
  done
  wait "${pids[@]}"
  cat "$out"/worker-*.results 2>/dev/null | sort >"$out/results.txt"
  local rc=0 name status known
  while read -r key status; do
    name=$(cat "$export/$key/name.txt")
    known=$(grep -F "$name:" tests/wine-patch/known-differences.txt 2>/dev/null | head -1 | sed 's/^[^:]*: *//')
    case "$status" in
      same) if [ -n "$known" ] && [[ "$known" != "(timing)"* ]]; then
              echo "SAME NOW, listed as a known difference: $name"; rc=1
            fi ;;
      different)
        if [ -n "$known" ]; then echo "known difference: $name ($known)"
        else echo "DIFFERENT: $name"; sed 's/^/    /' "$out/$key/compare.diff"; rc=1; fi ;;
      *) echo "FAILED: $name"; sed 's/^/    /' "$out/$key/run.log" | tail -15; rc=1 ;;
    esac
  done <"$out/results.txt"
  [ "$(wc -l <"$out/results.txt")" -eq "${#runs[@]}" ] || { echo "only $(wc -l <"$out/results.txt") of ${#runs[@]} ran"; rc=1; }
  echo "$(grep -c ' same$' "$out/results.txt") same, $(grep -c ' different$' "$out/results.txt") different, host only: $(wc -l <"$out/host-only.txt")"
  return $rc
}

# The monitor's command line at the buffer's end: 508 characters start it (stopped with " -q",
# then started as read), 509 do not.
step_patch_monitor_508() {
  patch_scenario monitor_508 || return 1
  [ "$(grep -c '^ *"C:\\WINDOWS\\SYSTEM\\STIMON.EXE a*\( -q\)\?" show=[18]$' "$OUT/patch/monitor_508/wine.txt")" -eq 2 ] ||
    { echo "the 508-character command line was not started twice"; return 1; }
}
step_patch_monitor_509() {
  patch_scenario monitor_509 || return 1
  grep -q '^ *programs started: none$' "$OUT/patch/monitor_509/wine.txt" ||
    { echo "the 509-character command line was started"; return 1; }
}

# The complete run, photographed: the About box (system command 16 posted to the dialog while
# the notice box runs its loop; closed with IDOK), the progress dialog in the monitor's two
# pauses (positions 160 and 190, a click on Cancel between them), and the restart prompt over
# the finished dialog.
# Wine's driver update must really have installed the patch's cv74sti.inf on the device.
step_patch_complete() {
  local device desc
  device=$(patch_device_key)
  [ -n "$device" ] || { echo "no device with the scanner's id"; return 1; }
  pw_wreg delete "$device" /v DeviceDesc /f >/dev/null 2>&1
  PATCH_DURING=patch_photos patch_scenario complete -holdat 2:9000 -holdat 3:2500 || return 1
  desc=$(pw_wreg query "$device" /v DeviceDesc | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
  echo "device $device: $desc"
  [ "$desc" = "Sample scanner (not a real driver)" ] || { echo "the driver of cv74sti.inf was not installed"; return 1; }
  local shot bar
  for shot in mepatch-about mepatch-progress mepatch-progress-190 mepatch-restart; do
    [ -s "$OUT/$shot.png" ] || { echo "no $shot.png"; return 1; }
    [ "$(convert "$OUT/$shot.png" -format %k info:)" -gt 2 ] || { echo "$shot.png shows no window"; return 1; }
  done
  # The bar at its position in both pauses (not empty, not blank), full at the end.
  read -ra bar <"$OUT/mepatch-bar.txt"
  echo "progress bar at ${bar[*]}"
  $PY tests/wine/progress_fill.py "$OUT/mepatch-progress.png" "${bar[@]}" --expect 160/250 &&
    $PY tests/wine/progress_fill.py "$OUT/mepatch-progress-190.png" "${bar[@]}" --expect 190/250 &&
    $PY tests/wine/progress_fill.py "$OUT/mepatch-restart.png" "${bar[@]}" --expect 250/250 || return 1
  # The Cancel button beside the bar (dialog units 185 to 231 where the bar spans 9 to 180): its
  # frame and text, not the bare face of the dialog.
  local w=$((bar[2] - bar[0])) x0 x1
  x0=$((bar[0] + 176 * w / 171)); x1=$((bar[0] + 222 * w / 171))
  for shot in mepatch-progress mepatch-progress-190; do
    [ "$(convert "$OUT/$shot.png" -crop "$((x1 - x0))x$((bar[3] - bar[1]))+$x0+${bar[1]}" -format %k info:)" -gt 2 ] ||
      { echo "$shot.png: the Cancel button is not painted"; return 1; }
  done
}

# Started from C:\ instead of the patch folder: equal on both sides, and equal to the complete
# run from the patch folder.
step_patch_from_root() {
  patch_scenario from_root || return 1
  local dir=$OUT/patch/from_root/from-patch-folder
  patch_run_host complete "$dir" || return 1
  diff -u --label "from the patch folder" --label "from C:\\" "$dir/host.txt" "$OUT/patch/from_root/host.txt"
}

monitor_starts() { [ "$(grep -c . "$C/windows/system/stimon.log" 2>/dev/null)" -ge "$1" ]; }
boxes_seen() { [ "$(grep -c . "$C/harness/boxes.txt" 2>/dev/null)" -ge "$1" ]; }
photo() { import -display "$DISPLAY" -window root "$OUT/$1.png" && echo "photo $OUT/$1.png"; }

patch_photos() {
  pw_wait_for 120 boxes_seen 2 || { echo "the notice box did not come"; return 1; }
  harness wintool.exe syscommand msctls_progress32 16 || { echo "no progress dialog to post to"; return 1; }
  pw_wait_for 10 harness wintool.exe find '#32770' 'About Patchwell' || { echo "the About box did not open"; return 1; }
  sleep 0.5
  photo mepatch-about || return 1
  harness wintool.exe command '#32770' 'About Patchwell' 1 || return 1
  pw_wait_for 10 eval '! harness wintool.exe find "#32770" "About Patchwell"' || { echo "the About box stayed"; return 1; }
  # The monitor's first start comes just before the two-second pause at position 160, its
  # second just before the one-second pause at 190: the bar must show each position while the
  # sequence waits, with its frame and the Cancel button painted.
  pw_wait_for 60 monitor_starts 1 || { echo "the monitor was not started"; return 1; }
  sleep 0.4
  photo mepatch-progress || return 1
  local bar
  harness wintool.exe childrect msctls_progress32 >"$OUT/mepatch-bar.txt" || { echo "no progress bar"; return 1; }
  read -ra bar <"$OUT/mepatch-bar.txt"
  # A click on Cancel while the sequence works (in the button: dialog units 185 to 231 where
  # the bar spans 9 to 180) changes nothing: the run stays the host's, which has no click.
  xdotool mousemove $((bar[0] + 199 * (bar[2] - bar[0]) / 171)) $(((bar[1] + bar[3]) / 2)) click 1 ||
    { echo "xdotool could not click"; return 1; }
  pw_wait_for 60 monitor_starts 2 || { echo "the monitor was not started again"; return 1; }
  sleep 0.3
  photo mepatch-progress-190 || return 1
  pw_wait_for 60 boxes_seen 3 || { echo "the restart prompt did not come"; return 1; }
  sleep 0.5
  photo mepatch-restart
}

# ---- runner -------------------------------------------------------------------------------

pw_stage_run "$OUT" "wine stage"
