# Sourced after pw_wine_setup (scripts/wine-env.sh, which brings scripts/lib.sh): stages a
# scenario's machine in the Wine prefix, runs the real mepatch.exe on it and writes both sides'
# transcripts.
#
#   patch_machine_init               C:\harness and the scanner's device
# A scenario NAME is the folder tests/wine-patch/scenarios/NAME, or any scenario folder given by
# its path (with a '/'): the host runner reads it and writes the machine as it loaded it to its
# work folder's scenario/ (one folder without a base, the settings in canonical form); that is
# what the Wine run stages. How the Wine side stands for what the host simulates comes from that
# machine alone (tests/wine-patch/plan.py), and a setting it cannot honour fails the staging with
# the reason:
#   - every drive but C: is a folder of the run linked in dosdevices; C: is the prefix's own,
#     with the files the example machine lacks copied in for the run;
#   - a file that is the example machine's sample of its name, or a module marker, becomes the
#     build's binary (the patch folder from dist/patch/, fixtures for the scanning application);
#     any other content stays as written;
#   - the program runs by its full path from its current folder (`current-folder`, else its own),
#     with the stand-ins patchkit.dll and btnreg.dll beside it;
#   - langid is the run's LANG/LC_ALL, version the prefix's Windows version for the run;
#   - the windows are the scanning application's fixture: plain, "stubborn" (never closes),
#     "running" (also the window titled "CV Pictora Pro") or none, its KestrelClass window with
#     the title the scenario gives;
#   - the driver update is Wine's own newdev on the SetupAPI device when the staged results are
#     the example's (the USB id succeeds), else the newdev stand-in beside the patch;
#   - missing-program files are absent; readonly files have no write permission (as root also
#     the immutable attribute, since Wine running as root writes over them);
#   - the platform's own calls cannot be made to fail: such a staged fault is refused.
#
#   patch_run_host NAME DIR          the host simulation of scenario NAME -> DIR/host.txt
#   patch_run_wine NAME DIR [ARGS]   the real run under Wine -> DIR/wine.txt (ARGS go to msgdriver)
#   patch_compare DIR                diff -u of the two
#
# Needs: ROOT, PY, BIN (harness programs), FIX (fixtures), DIST (patch folder), HOSTSIM (the
# host build's mepatch), C (drive_c of the prefix).

PATCH_TOOL="$ROOT/tools/patch_transcript.py"
# Windows builds of the host modules that test machines name (the marked resource library).
PATCH_MODULES="${BUILD:-$ROOT/build/win32}/wine/modules"
PATCH_SCENARIOS="$ROOT/tests/wine-patch/scenarios"
# The calls the transcript reads from a +relay trace: message boxes, the progress bar's messages,
# the status line, the driver update, a restart.
PATCH_RELAY='user32.MessageBoxA;user32.MessageBoxExA;user32.SendMessageA;gdi32.TextOutA;'\
'newdev.UpdateDriverForPlugAndPlayDevicesA;user32.ExitWindowsEx'
# Files the comparison leaves out: the harness's own folder, the fixtures' logs, and the
# precompiled .pnf that Windows' (and Wine's) setup library writes beside an INF of the inf folder.
PATCH_IGNORE=('^C:\\harness(\\|$)' '\\(stimon|pictora|newdev)\.log$' '^C:\\windows\\inf\\[^\\]+\.pnf$')

harness() { (cd "$C" && wine "C:\\harness\\$1" "${@:2}" | tr -d '\r'); }

patch_machine_init() {
  PATCH_DRIVES="$PW_WINE_ROOT/drives"
  mkdir -p "$PATCH_DRIVES" "$C/harness" || return 1
  cp "$BIN/msgdriver.exe" "$BIN/wintool.exe" "$FIX/mkdevice.exe" "$C/harness/" || return 1
  # The application's window without the application on the machine, under a name that the
  # patch's drive search does not find.
  cp "$FIX/CV Pictora Pro.exe" "$C/harness/kestrel.exe" || return 1
  # The scanner, as Plug and Play sees it: a device with the USB hardware id.
  if [ -z "$(patch_device_key)" ]; then
    harness mkdevice.exe || { echo "mkdevice failed"; return 1; }
  fi
}

# The registry key of the device with the scanner's USB hardware id (empty when none).
patch_device_key() {
  pw_wreg query 'HKLM\System\CurrentControlSet\Enum\ROOT' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY_/ { key = $0 } /HardwareId/ && index($0, "USB\\VID_0C5E&PID_0917") { print key; exit }'
}

# The folder of scenario NAME: a path, or a folder of tests/wine-patch/scenarios.
patch_scenario_dir() {
  case "$1" in */*) echo "$1" ;; *) echo "$PATCH_SCENARIOS/$1" ;; esac
}

# One item of the plan in DIR/plan.txt (plan.py's key=value lines); all values with ALL.
patch_plan() {  # DIR KEY [ALL]
  if [ -n "${3:-}" ]; then sed -n "s/^$2=//p" "$1/plan.txt"; else sed -n "s/^$2=//p;T;q" "$1/plan.txt"; fi
}

# The host path of Windows path P below ROOT, its components found without case (missing ones
# as written).
patch_ci_path() {  # ROOT RELATIVE-WINDOWS-PATH
  local path=$1 part found
  local -a parts
  IFS='\' read -ra parts <<<"$2"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    found=$(find "$path" -mindepth 1 -maxdepth 1 -iname "$part" -print -quit 2>/dev/null)
    path=${found:-$path/$part}
  done
  echo "$path"
}

# The host path of a Windows path of the staged machine (C: the prefix's own).
patch_host_path() {  # WINDOWS-PATH
  local drive=${1:0:1}
  drive=${drive,,}
  if [ "$drive" = c ]; then patch_ci_path "$C" "${1:3}"; else patch_ci_path "$PATCH_DRIVES/$drive" "${1:3}"; fi
}

patch_run_host() {  # NAME DIR
  local name=$1 dir=$2 rc=0 scenario
  scenario=$(patch_scenario_dir "$1")
  [ -d "$scenario" ] || { echo "no scenario $scenario"; return 1; }
  mkdir -p "$dir" && rm -rf "$dir/host-work" "$dir/host-modules" || return 1
  # The host modules a machine's markers may name: the peers' and the installer tests' (the
  # marked resource library), as the host tests load them.
  local build=${HOSTSIM%/installer/*} lib
  mkdir -p "$dir/host-modules" || return 1
  for lib in "$build"/peers/*/lib*.so "$build"/peers/lib*.so "$build"/tests/installer/lib*.so; do
    [ -f "$lib" ] && ln -sf "$lib" "$dir/host-modules/"
  done
  "$HOSTSIM" --scenario "$scenario" --work "$dir/host-work" --modules "$dir/host-modules" --report "$dir/host.report" \
    --quiet || rc=$?
  [ "$rc" -lt 125 ] || [ "$rc" -eq 255 ] || { echo "host runner failed ($rc)"; return 1; }
  $PY "$PATCH_TOOL" host "$dir/host.report" "$dir/host-work" >"$dir/host.txt"
}

# A file of the staged machine made real: the scanning application's programs are the fixtures
# whatever the scenario wrote (on the host any file of that name is the program); a sample of the
# example machine or a module marker is the build's file of its name; anything else (a damaged
# table, an earlier version) stays as written.
patch_make_real() {  # FILE
  local f=$1 base sample built
  base=$(basename "$f")
  case "${base,,}" in
    "cv pictora pro.exe") cp "$FIX/CV Pictora Pro.exe" "$f"; return ;;
    cvipcopy.exe|cvbmset.exe) cp "$FIX/${base,,}" "$f"; return ;;
  esac
  sample=$(find "$ROOT/examples/machine/machine" -type f -iname "$base" -print -quit)
  local module
  module=$(sed -n '1s/^HOSTWIN-MODULE lib\(.*\)\.so$/\1.dll/p' "$f")
  [ -z "$module" ] || base=$module  # the library the marker names (plan.py checks it is built)
  if [ -n "$module" ] || { [ -n "$sample" ] && cmp -s "$f" "$sample"; }; then
    built=$(find "$DIST" "$PATCH_MODULES" -maxdepth 1 -iname "$base" -print -quit 2>/dev/null)
    [ -z "$built" ] || cp "$built" "$f"
  fi
}

# How the Wine side stages the machine of the host run in DIR -> DIR/plan.txt; fails with the
# reasons when a setting cannot be honoured.
patch_make_plan() {  # DIR
  local root=()
  [ "$(id -u)" -eq 0 ] && root=(--root)
  if ! $PY "$ROOT/tests/wine-patch/plan.py" "$1/host-work/scenario" "$ROOT/examples/machine" --dist "$DIST:$PATCH_MODULES" "${root[@]}" \
      >"$1/plan.txt"; then
    echo "the Wine side cannot stage this scenario:"
    sed 's/^refused: /  /' "$1/plan.txt"
    return 1
  fi
}

# What the last staging put on the prefix's C: and the read-only files it made, undone.
patch_unstage() {
  local f
  if [ -f "$PW_WINE_ROOT/staged-c.txt" ]; then
    while IFS= read -r f; do rm -f "$f"; done <"$PW_WINE_ROOT/staged-c.txt"
  fi
  if [ -f "$PW_WINE_ROOT/staged-readonly.txt" ]; then
    while IFS= read -r f; do chattr -i "$f" 2>/dev/null; chmod u+w "$f" 2>/dev/null; done <"$PW_WINE_ROOT/staged-readonly.txt"
  fi
  rm -f "$PW_WINE_ROOT/staged-c.txt" "$PW_WINE_ROOT/staged-readonly.txt"
}

# The machine of the host run in DIR (host-work/scenario), made real as its plan says; its
# registry imported over a clean slate of the keys the patch touches.
patch_stage() {  # NAME DIR
  local name=$1 dir=$2 loaded=$2/host-work/scenario machine=$2/host-work/scenario/machine f d link
  patch_make_plan "$dir" || return 1
  patch_unstage
  rm -rf "${PATCH_DRIVES:?}" && mkdir -p "$PATCH_DRIVES" || return 1
  for link in "$WINEPREFIX"/dosdevices/[d-z]:; do [ -L "$link" ] && rm -f "$link"; done
  while IFS= read -r d; do
    cp -r "$machine/$d" "$PATCH_DRIVES/$d" && ln -sfn "$PATCH_DRIVES/$d" "$WINEPREFIX/dosdevices/$d:" || return 1
  done < <(patch_plan "$dir" drive all)
  while IFS= read -r -d '' f; do patch_make_real "$f"; done < <(find "$PATCH_DRIVES" -type f -print0)
  # Linked by import: on the host they are libraries of the build, here files beside the program:
  # the stand-ins' flavour that reads the staged faults.
  PATCH_PROGRAM=$(patch_plan "$dir" program)
  PATCH_PROGRAM_DIR=$(patch_host_path "${PATCH_PROGRAM%\\*}")
  [ -d "$PATCH_PROGRAM_DIR" ] || { echo "the program's folder is not on the staged machine: $PATCH_PROGRAM"; return 1; }
  cp "$FIX/standins/patchkit.dll" "$FIX/standins/btnreg.dll" "$PATCH_PROGRAM_DIR/" || return 1
  if [ "$(patch_plan "$dir" newdev)" = standin ]; then
    cp "$FIX/newdev/newdev.dll" "$PATCH_PROGRAM_DIR/" || return 1
  fi
  # C: keeps Wine's own Windows folder; what earlier runs left there goes: the payload copied
  # into it (peers/samples/payload.txt) and the monitor stand-in.
  local file dest
  while read -r file dest _; do
    case "$dest" in windows\\*) rm -f "$C/${dest//\\//}/$file" ;; esac
  done < <(grep -v '^#' "$ROOT/peers/samples/payload.txt")
  rm -f "$C/windows/system/STIMON.EXE" "$C/windows/system/stimon.log"
  cp "$FIX/stimon.exe" "$C/windows/system/STIMON.EXE" || return 1
  # Files of C: that the prefix lacks, for this run only (the Windows folder is Wine's "windows").
  while IFS= read -r f; do
    local to rel=$f
    case "${rel,,}" in windows\\*) rel="windows${rel:7}" ;; esac
    to=$(patch_ci_path "$C" "$rel")
    mkdir -p "$(dirname "$to")" && cp "$machine/c/${f//\\//}" "$to" || return 1
    echo "$to" >>"$PW_WINE_ROOT/staged-c.txt"
    patch_make_real "$to"
  done < <(patch_plan "$dir" cfile all)
  # Programs the run must not find.
  while IFS= read -r f; do
    local host
    host=$(patch_host_path "$f")
    local ours=0
    case "${f,,}" in
      'c:\windows\system\stimon.exe') ours=1 ;;  # the stand-in
      c:*) grep -qxF "$host" "$PW_WINE_ROOT/staged-c.txt" 2>/dev/null && ours=1 ;;
      *) ours=1 ;;
    esac
    if [ "$ours" = 1 ]; then
      rm -f "$host"
    elif [ -e "$host" ]; then
      echo "missing-program = $f: a file of the prefix's own C:, which the staging does not remove"; return 1
    fi
  done < <(patch_plan "$dir" missing all)
  # Read-only files; Wine running as root writes over a file without write permission, so there
  # the file is immutable too (a file system that cannot do that fails the staging).
  while IFS= read -r f; do
    local host
    host=$(patch_host_path "$f")
    [ -f "$host" ] || { echo "readonly = $f: not a file of the staged machine"; return 1; }
    chmod a-w "$host" && echo "$host" >>"$PW_WINE_ROOT/staged-readonly.txt" || return 1
    if [ "$(patch_plan "$dir" immutable)" = 1 ] && ! chattr +i "$host" 2>/dev/null; then
      echo "readonly = $f: Wine running as root writes over read-only files, and this file system cannot"
      echo "  make the file immutable (chattr +i); run the stage as an unprivileged user"
      return 1
    fi
  done < <(patch_plan "$dir" readonly all)
  pw_wreg delete 'HKLM\Software\Corvane' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Patchwell' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Stand-ins' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' /v StillImageMonitor /f >/dev/null 2>&1
  if [ -f "$loaded/registry.reg" ]; then
    # The registry names files by the simulation's 8.3 names (PROGRA~1, Windows' rule); the same
    # files have names of Wine's own here (a hash), which the values then carry.
    local short long wine map=$dir/short-names.txt
    : >"$map"
    while IFS=$'\t' read -r short long; do
      [ -n "$short" ] || continue
      wine=$(harness wintool.exe shortpath "$long") || wine=""
      printf '%s\t%s\n' "$short" "$wine" >>"$map"
    done < <($PY "$ROOT/tests/wine-patch/plan.py" shorts "$loaded/registry.reg" "$machine")
    $PY "$ROOT/tests/wine-patch/plan.py" rewrite "$loaded/registry.reg" "$map" >"$C/harness/machine.reg" &&
      (cd "$C" && wine regedit /S 'C:\harness\machine.reg') || { echo "registry import failed"; return 1; }
  fi
}

patch_snapshot() {  # FILE
  local d drives=("C=$C")
  for d in "$PATCH_DRIVES"/?; do [ -d "$d" ] && drives+=("$(basename "${d^^}")=$d"); done
  $PY "$PATCH_TOOL" snapshot "${drives[@]}" >"$1"
}

patch_regdump() {  # FILE
  harness wintool.exe regdump 'Software\Corvane' 'Software\Patchwell' \
    'Software\Microsoft\Windows\CurrentVersion\RunServices' >"$1"
}

# Runs msgdriver on the staged machine; PATCH_DURING (a function name), when set, runs while
# the patch does, with the run's folder as argument.
patch_run_wine() {  # NAME DIR [MSGDRIVER ARGS...]
  local name=$1 dir=$2 pictora newdev overrides=$WINEDLLOVERRIDES rc=0 app pid="" during="" locale version
  shift 2
  rm -f "$dir"/pictora.log "$dir"/stimon.log "$dir"/newdev.log
  patch_stage "$name" "$dir" || return 1
  pictora=$(patch_plan "$dir" pictora)
  newdev=$(patch_plan "$dir" newdev)
  locale=$(patch_plan "$dir" locale)
  local title
  title=$(patch_plan "$dir" pictora-title)
  version=$(patch_plan "$dir" version)
  # The answers of the settings as the host run read them (one canonical line each): msgdriver
  # answers the real boxes by the same rule.
  cp "$dir/host-work/scenario/settings.ini" "$C/harness/settings.ini" || return 1
  # The scanning application's window belongs to another program: where the application is not
  # on the machine, the fixture runs from the harness's folder.
  local exe='CV Pictora Pro.exe'
  app=$(find "$PATCH_DRIVES" -type f -iname "$exe" -printf '%h\n' 2>/dev/null | sort | head -1)
  [ -n "$app" ] || { app="$C/harness"; exe=kestrel.exe; }
  rm -f "$app/pictora.log"
  if [ "$pictora" != none ]; then
    local arg=()
    case "$pictora" in stubborn) arg=(stubborn) ;; running) arg=(running) ;; runningstubborn) arg=(running stubborn) ;; esac
    [ -z "$title" ] || arg+=("title=$title")
    local winapp='C:\harness\kestrel.exe'
    if [ "$exe" != kestrel.exe ]; then  # by its Windows path: D:\..., the drive's folder of the run
      winapp=${app#"$PATCH_DRIVES"/}
      winapp="${winapp:0:1}:\\$(tr / '\\' <<<"${winapp:2}")\\$exe"
      winapp=${winapp//\\\\/\\}
    fi
    (cd "$C" && exec wine "$winapp" "${arg[@]}") &
    pid=$!
    pw_wait_for 20 harness wintool.exe find KestrelClass "$title" || { echo "no KestrelClass window"; return 1; }
  fi
  patch_snapshot "$dir/files-before.txt" && patch_regdump "$dir/reg-before.txt" || return 1
  [ "$newdev" = standin ] && overrides="$overrides;newdev=n,b"
  [ "$version" = winme ] || pw_wreg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null || return 1
  rm -f "$C/harness/boxes.txt"
  # Started as the scenario says: the program by its full path, from its current folder.
  local start
  start=$(patch_host_path "$(patch_plan "$dir" cwd)")
  [ -d "$start" ] || { echo "the current folder is not on the staged machine: $(patch_plan "$dir" cwd)"; return 1; }
  (cd "$start" && LANG=$locale LC_ALL=$locale WINEDLLOVERRIDES="$overrides" pw_relay "$PATCH_RELAY" \
      wine 'C:\harness\msgdriver.exe' -out 'C:\harness\boxes.txt' -answers 'C:\harness\settings.ini' \
      -ignore "About Patchwell" -timeout 180 "$@" -- "$PATCH_PROGRAM" 2>"$dir/relay.log") &
  local driver=$!
  if [ -n "${PATCH_DURING:-}" ]; then "$PATCH_DURING" "$dir" >"$dir/during.log" 2>&1 || during=failed; fi
  wait "$driver" || rc=$?
  [ "$version" = winme ] || pw_wreg add 'HKCU\Software\Wine' /v Version /d winme /f >/dev/null
  tr -d '\r' <"$C/harness/boxes.txt" >"$dir/boxes.raw.txt"
  [ -f "$app/pictora.log" ] && tr -d '\r' <"$app/pictora.log" >"$dir/pictora.log"
  [ -f "$C/windows/system/stimon.log" ] && tr -d '\r' <"$C/windows/system/stimon.log" >"$dir/stimon.log"
  [ -f "$PATCH_PROGRAM_DIR/newdev.log" ] && tr -d '\r' <"$PATCH_PROGRAM_DIR/newdev.log" >"$dir/newdev.log"
  patch_snapshot "$dir/files-after.txt" && patch_regdump "$dir/reg-after.txt" || return 1
  : >"$dir/longmap.txt"
  local short long
  while IFS= read -r short; do
    long=$(harness wintool.exe longpath "$short") || long=""
    printf '%s\t%s\n' "$short" "$long" >>"$dir/longmap.txt"
  done < <($PY "$PATCH_TOOL" shortpaths "$dir/reg-after.txt")
  if [ -n "$pid" ]; then  # a run that stopped early leaves the application open; a stubborn one ends by command
    case "$pictora" in
      *stubborn) harness wintool.exe command KestrelClass "$title" 1 >/dev/null 2>&1 ;;
      *) harness wintool.exe close KestrelClass "$title" 5000 >/dev/null 2>&1 ;;
    esac
    wait "$pid" 2>/dev/null
  fi
  patch_unstage
  [ -z "$during" ] || { echo "the photo step failed:"; cat "$dir/during.log"; return 1; }
  [ "$rc" -eq 0 ] || { echo "msgdriver exit status $rc"; cat "$dir/boxes.raw.txt"; return 1; }
  $PY "$ROOT/tests/wine/msgbox_flags.py" "$dir/boxes.raw.txt" "$dir/relay.log" >"$dir/boxes.txt" || return 1
  patch_wine_report "$dir" >"$dir/wine.txt"
}

# The transcript of the Wine run in DIR from what it left; ARGS go to the tool (--layout host).
patch_wine_report() {  # DIR [ARGS...]
  local dir=$1 ignore=() x
  shift
  for x in "${PATCH_IGNORE[@]}"; do ignore+=(--ignore "$x"); done
  $PY "$PATCH_TOOL" wine --boxes "$dir/boxes.txt" --files-before "$dir/files-before.txt" \
    --files-after "$dir/files-after.txt" --reg-before "$dir/reg-before.txt" --reg-after "$dir/reg-after.txt" \
    --stimon "$dir/stimon.log" --pictora "$dir/pictora.log" --newdev "$dir/newdev.log" --relay "$dir/relay.log" \
    --longmap "$dir/longmap.txt" "${ignore[@]}" "$@"
}

patch_compare() {  # DIR
  diff -u --label "host simulation" --label "Wine (real run)" "$1/host.txt" "$1/wine.txt"
}
