# Sourced after pw_wine_setup (scripts/wine-env.sh, which brings scripts/lib.sh): stages a
# scenario's machine in the Wine prefix, runs the real mepatch.exe on it and writes both sides'
# transcripts.
#
#   patch_machine_init               drives D: and E: (folders of the run), C:\harness, the device
# A scenario NAME is the folder tests/wine-patch/scenarios/NAME: a host scenario on the example
# machine (settings.ini's `base`), read by the host runner, which writes the machine as it loaded
# it to its work folder's scenario/; that is what the Wine run stages. Its wine.ini says how the
# Wine side runs what the host simulates: `pictora` plain (the KestrelClass window), running
# (also the window titled "CV Pictora Pro") or none; `newdev` real (Wine's, against the SetupAPI
# device) or standin (the stand-in beside the patch, which reads the staged results). Without a
# line: plain, real.
#
#   patch_run_host NAME DIR          the host simulation of scenario NAME -> DIR/host.txt
#   patch_run_wine NAME DIR [ARGS]   the real run under Wine -> DIR/wine.txt (ARGS go to msgdriver)
#   patch_compare DIR                diff -u of the two
#
# Needs: ROOT, PY, BIN (harness programs), FIX (fixtures), DIST (patch folder), HOSTSIM (the
# host build's mepatch), C (drive_c of the prefix).

PATCH_TOOL="$ROOT/tools/patch_transcript.py"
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
  mkdir -p "$PATCH_DRIVES/d" "$PATCH_DRIVES/e" "$C/harness" || return 1
  ln -sfn "$PATCH_DRIVES/d" "$WINEPREFIX/dosdevices/d:" &&
    ln -sfn "$PATCH_DRIVES/e" "$WINEPREFIX/dosdevices/e:" || return 1
  cp "$BIN/msgdriver.exe" "$BIN/wintool.exe" "$FIX/mkdevice.exe" "$C/harness/" || return 1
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

# How the Wine side runs: patch_wine_setting NAME KEY DEFAULT (wine.ini of the scenario).
patch_wine_setting() {
  local value
  value=$(sed -n "s/^$2 *= *//p" "$PATCH_SCENARIOS/$1/wine.ini" 2>/dev/null | tr -d '\r')
  echo "${value:-$3}"
}

patch_run_host() {  # NAME DIR
  local name=$1 dir=$2 rc=0
  [ -f "$PATCH_SCENARIOS/$name/settings.ini" ] || { echo "no scenario $PATCH_SCENARIOS/$name"; return 1; }
  mkdir -p "$dir" && rm -rf "$dir/host-work" || return 1
  "$HOSTSIM" --scenario "$PATCH_SCENARIOS/$name" --work "$dir/host-work" --report "$dir/host.report" --quiet || rc=$?
  [ "$rc" -lt 125 ] || [ "$rc" -eq 255 ] || { echo "host runner failed ($rc)"; return 1; }
  $PY "$PATCH_TOOL" host "$dir/host.report" "$dir/host-work" >"$dir/host.txt"
}

# The machine of the host run in DIR (host-work/scenario), made real: its D: and E: folders with
# the real binaries in place of the simulation's markers, the monitor stand-in as STIMON.EXE,
# its registry imported over a clean slate of the keys the patch touches.
patch_stage() {  # NAME DIR
  local name=$1 dir=$2 loaded=$2/host-work/scenario machine=$2/host-work/scenario/machine f
  rm -rf "${PATCH_DRIVES:?}/d" "${PATCH_DRIVES:?}/e" && mkdir -p "$PATCH_DRIVES/d" "$PATCH_DRIVES/e" || return 1
  cp -r "$machine/d/." "$PATCH_DRIVES/d/" && cp -r "$machine/e/." "$PATCH_DRIVES/e/" || return 1
  while IFS= read -r -d '' f; do
    case "$(basename "$f")" in
      "CV Pictora Pro.exe"|cvipcopy.exe|cvbmset.exe) cp "$FIX/$(basename "$f")" "$f" ;;
      *) [ -f "$DIST/$(basename "$f")" ] && cp "$DIST/$(basename "$f")" "$f" ;;
    esac
  done < <(find "$PATCH_DRIVES/d" "$PATCH_DRIVES/e" -type f -print0)
  # Files of the scenario's own machine/ stay as written, even where the build has a file of that name.
  if [ -d "$PATCH_SCENARIOS/$name/machine" ]; then
    while IFS= read -r -d '' f; do
      f=${f#"$PATCH_SCENARIOS/$name/machine/"}
      case "$f" in c/*) ;; *) cp "$machine/$f" "$PATCH_DRIVES/$f" || return 1 ;; esac
    done < <(find "$PATCH_SCENARIOS/$name/machine" -type f -print0)
  fi
  # Linked by import: on the host they are libraries of the build, here files beside the program:
  # the stand-ins' flavour that reads the staged faults.
  cp "$FIX/standins/patchkit.dll" "$FIX/standins/btnreg.dll" "$PATCH_DRIVES/e/PATCH/" || return 1
  if [ "$(patch_wine_setting "$name" newdev real)" = standin ]; then
    cp "$FIX/newdev/newdev.dll" "$PATCH_DRIVES/e/PATCH/" || return 1
  fi
  # C: keeps Wine's own Windows folder; what earlier runs left there goes: the payload copied
  # into it (peers/samples/payload.txt) and the monitor stand-in.
  local file dest
  while read -r file dest _; do
    case "$dest" in windows\\*) rm -f "$C/${dest//\\//}/$file" ;; esac
  done < <(grep -v '^#' "$ROOT/peers/samples/payload.txt")
  rm -f "$C/windows/system/STIMON.EXE" "$C/windows/system/stimon.log"
  if [ -n "$(find "$machine/c" -ipath '*/windows/system/stimon.exe')" ]; then
    cp "$FIX/stimon.exe" "$C/windows/system/STIMON.EXE" || return 1
  fi
  pw_wreg delete 'HKLM\Software\Corvane' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Patchwell' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Stand-ins' /f >/dev/null 2>&1
  pw_wreg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' /v StillImageMonitor /f >/dev/null 2>&1
  cp "$loaded/registry.reg" "$C/harness/machine.reg" &&
    (cd "$C" && wine regedit /S 'C:\harness\machine.reg') || { echo "registry import failed"; return 1; }
}

# The unix folder of a path on the staged machine (C: the prefix's drive, D: and E: the run's),
# each component found without regard to case as Windows finds it; fails when one is missing.
patch_unix_path() {  # WINDOWS_PATH
  local path=${1//\\//} here part found
  case "${path:0:2}" in
    [cC]:) here=$C ;;
    [dD]:) here=$PATCH_DRIVES/d ;;
    [eE]:) here=$PATCH_DRIVES/e ;;
    *) echo "not a path on the staged drives: $1" >&2; return 1 ;;
  esac
  local IFS=/
  for part in ${path:2}; do
    [ -n "$part" ] || continue
    found=$(find "$here" -mindepth 1 -maxdepth 1 -iname "$part" -print -quit)
    [ -n "$found" ] || { echo "no $part in $here" >&2; return 1; }
    here=$found
  done
  echo "$here"
}

# What the host run read from the scenario's settings (one canonical line each): KEY DEFAULT.
patch_setting() {  # DIR KEY [DEFAULT]
  local value
  value=$(sed -n "s/^$2 = //p" "$1/host-work/scenario/settings.ini" | head -1)
  echo "${value:-${3:-}}"
}

patch_snapshot() {  # FILE
  $PY "$PATCH_TOOL" snapshot "C=$C" "D=$PATCH_DRIVES/d" "E=$PATCH_DRIVES/e" >"$1"
}

patch_regdump() {  # FILE
  harness wintool.exe regdump 'Software\Corvane' 'Software\Patchwell' \
    'Software\Microsoft\Windows\CurrentVersion\RunServices' >"$1"
}

# Runs msgdriver on the staged machine; PATCH_DURING (a function name), when set, runs while
# the patch does, with the run's folder as argument.
patch_run_wine() {  # NAME DIR [MSGDRIVER ARGS...]
  local name=$1 dir=$2 pictora newdev overrides=$WINEDLLOVERRIDES rc=0 app pid="" during="" program start
  shift 2
  rm -f "$dir"/pictora.log "$dir"/stimon.log "$dir"/newdev.log
  pictora=$(patch_wine_setting "$name" pictora plain)
  newdev=$(patch_wine_setting "$name" newdev real)
  patch_stage "$name" "$dir" || return 1
  # The answers of the settings as the host run read them (one canonical line each): msgdriver
  # answers the real boxes by the same rule.
  cp "$dir/host-work/scenario/settings.ini" "$C/harness/settings.ini" || return 1
  app="$PATCH_DRIVES/d/Program Files/CV Pictora Pro"
  if [ "$pictora" != none ]; then
    local arg=()
    [ "$pictora" = running ] && arg=(running)
    (cd "$app" && exec wine "CV Pictora Pro.exe" "${arg[@]}") &
    pid=$!
    pw_wait_for 20 harness wintool.exe find KestrelClass "" || { echo "no KestrelClass window"; return 1; }
  fi
  patch_snapshot "$dir/files-before.txt" && patch_regdump "$dir/reg-before.txt" || return 1
  [ "$newdev" = standin ] && overrides="$overrides;newdev=n,b"
  rm -f "$C/harness/boxes.txt"
  # Started as the scenario says: the program by its full path, from its current folder.
  program=$(patch_setting "$dir" program 'E:\PATCH\mepatch.exe')
  start=$(patch_unix_path "$(patch_setting "$dir" current-folder "${program%\\*}")") || return 1
  (cd "$start" && WINEDLLOVERRIDES="$overrides" pw_relay "$PATCH_RELAY" wine 'C:\harness\msgdriver.exe' \
      -out 'C:\harness\boxes.txt' -answers 'C:\harness\settings.ini' -ignore "About Patchwell" -timeout 180 "$@" -- "$program" \
      2>"$dir/relay.log") &
  local driver=$!
  if [ -n "${PATCH_DURING:-}" ]; then "$PATCH_DURING" "$dir" >"$dir/during.log" 2>&1 || during=failed; fi
  wait "$driver" || rc=$?
  tr -d '\r' <"$C/harness/boxes.txt" >"$dir/boxes.raw.txt"
  [ -f "$app/pictora.log" ] && tr -d '\r' <"$app/pictora.log" >"$dir/pictora.log"
  [ -f "$C/windows/system/stimon.log" ] && tr -d '\r' <"$C/windows/system/stimon.log" >"$dir/stimon.log"
  [ -f "$PATCH_DRIVES/e/PATCH/newdev.log" ] && tr -d '\r' <"$PATCH_DRIVES/e/PATCH/newdev.log" >"$dir/newdev.log"
  patch_snapshot "$dir/files-after.txt" && patch_regdump "$dir/reg-after.txt" || return 1
  : >"$dir/longmap.txt"
  local short long
  while IFS= read -r short; do
    long=$(harness wintool.exe longpath "$short") || long=""
    printf '%s\t%s\n' "$short" "$long" >>"$dir/longmap.txt"
  done < <($PY "$PATCH_TOOL" shortpaths "$dir/reg-after.txt")
  if [ -n "$pid" ]; then  # a run that stopped early leaves the application open
    harness wintool.exe close KestrelClass "" 5000 >/dev/null 2>&1
    wait "$pid" 2>/dev/null
  fi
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
