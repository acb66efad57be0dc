# Sourced: a throwaway, sandboxed 32-bit Wine prefix (Windows Me) and an Xvfb display for one run.
#
#   source scripts/wine-env.sh
#   pw_wine_setup            # prefix, wineserver, display; cleanup runs on EXIT
#   pw_wine_stage_setup      # the same for a stage's step: C (drive C:) and PW_DIST (the patch folder)
#   pw_relay CALLS cmd args  # a run with Wine's relay trace of only CALLS on its stderr
#   pw_wine prog.exe args    # run a program (the caller chooses the current folder)
#   pw_wine_cleanup          # also called by the EXIT trap; safe to call twice
#
# The prefix is made under a fresh temporary folder and deleted at the end. No drive maps to
# "/", the user folders are plain empty folders (not links into $HOME), one persistent
# wineserver serves the run and is stopped at the end. A prefix the script did not make is
# never touched: it refuses to run when WINEPREFIX is already set.

# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PW_WINE_ROOT=""
PW_XVFB_PID=""
PW_WINE_READY=0

pw_wine_log() { echo "wine-env: $*" >&2; }

# PW_DISPLAY (a number, or :number) when set and free; otherwise the lowest display number from
# 97 on that has neither a lock file nor a socket.
pw_wine_free_display() {
  local n
  if [ -n "${PW_DISPLAY:-}" ]; then
    n=${PW_DISPLAY#:}
    [[ "$n" =~ ^[0-9]+$ ]] || { pw_wine_log "PW_DISPLAY=$PW_DISPLAY is no display number"; return 1; }
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      pw_wine_log "display :$n (PW_DISPLAY) is in use"
      return 1
    fi
    echo "$n"
    return 0
  fi
  for n in $(seq 97 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

pw_wine_start_display() {
  local n tries
  n=$(pw_wine_free_display) || { pw_wine_log "no free X display"; return 1; }
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >"$PW_WINE_ROOT/xvfb.log" 2>&1 &
  PW_XVFB_PID=$!
  for tries in $(seq 1 100); do
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    if ! kill -0 "$PW_XVFB_PID" 2>/dev/null; then
      pw_wine_log "Xvfb :$n did not start: $(cat "$PW_WINE_ROOT/xvfb.log")"
      PW_XVFB_PID=""
      return 1
    fi
    sleep 0.1
  done
  pw_wine_log "Xvfb :$n did not open its socket"
  return 1
}

# Cuts every way out of the prefix that Wine sets up by default.
pw_wine_sandbox() {
  local link dir
  # Drive letters other than C: (Z: is "/").
  for link in "$WINEPREFIX"/dosdevices/?: "$WINEPREFIX"/dosdevices/?::; do
    [ -L "$link" ] || continue
    case "$(basename "$link")" in c:) continue ;; esac
    rm -f "$link"
  done
  # The user folders link into $HOME: Desktop, Documents, ... and, deeper down,
  # AppData\Roaming\Microsoft\Windows\Templates, which is $HOME itself where no XDG templates
  # folder is set. A checkout below $HOME would then be on C: for the drive search to find.
  while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir "$link" || return 1
  done < <(find "$WINEPREFIX/drive_c/users" -type l -print0)
  for dir in "$WINEPREFIX"/dosdevices/*; do
    if [ -L "$dir" ] && [ "$(basename "$dir")" != c: ] && [[ "$(basename "$dir")" != com* ]]; then
      pw_wine_log "sandbox: unexpected link left: $dir"
      return 1
    fi
  done
  if [ -n "$(find "$WINEPREFIX/drive_c/users" -type l -print -quit)" ]; then
    pw_wine_log "sandbox: a link is left below drive_c/users"
    return 1
  fi
}

pw_wine_setup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    pw_wine_log "WINEPREFIX is already set ($WINEPREFIX): refusing to touch a prefix this script did not make"
    return 1
  fi
  if [ "$PW_WINE_READY" = 1 ]; then
    pw_wine_log "already set up"
    return 1
  fi
  PW_WINE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pw-wine.XXXXXX") || return 1
  : >"$PW_WINE_ROOT/.pw-wine-root"
  trap pw_wine_cleanup EXIT
  trap 'exit 130' INT TERM

  export WINEARCH=win32
  export WINEPREFIX="$PW_WINE_ROOT/prefix"
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts, no menu entries or file associations in $HOME.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ -e "$WINEPREFIX" ]; then
    pw_wine_log "$WINEPREFIX exists already: refusing"
    return 1
  fi

  pw_wine_start_display || return 1
  local start=$SECONDS
  mkdir "$WINEPREFIX"
  wineserver -p || { pw_wine_log "wineserver did not start"; return 1; }
  if ! wineboot -i >"$PW_WINE_ROOT/wineboot.log" 2>&1; then
    pw_wine_log "wineboot failed: $(tail -5 "$PW_WINE_ROOT/wineboot.log")"
    return 1
  fi
  pw_wine_sandbox || return 1
  # Windows Me; and no window manager on the display, so Wine draws the frames and captions
  # itself (unmanaged windows) and screenshots show them.
  { pw_wreg add 'HKCU\Software\Wine' /v Version /d winme /f &&
    pw_wreg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f; } >/dev/null 2>&1 ||
    { pw_wine_log "could not set the Windows version"; return 1; }
  PW_WINE_SETUP_SECONDS=$((SECONDS - start))
  PW_WINE_READY=1
  pw_wine_log "prefix $WINEPREFIX ready in ${PW_WINE_SETUP_SECONDS}s, display $DISPLAY"
}

# The prefix of a stage's steps; C is its drive C:, PW_DIST the patch folder that the build in
# $BUILD writes (its CMake cache says where).
pw_wine_stage_setup() {
  pw_wine_setup || return 1
  C="$WINEPREFIX/drive_c"
  PW_DIST=$(sed -n 's/^PW_DIST_DIR:PATH=//p' "$BUILD/CMakeCache.txt")
  [ -n "$PW_DIST" ] || { pw_wine_log "no PW_DIST_DIR in $BUILD/CMakeCache.txt"; return 1; }
}

# pw_relay CALLS COMMAND...: runs COMMAND with Wine's relay trace of only CALLS (dll.function;...)
# on its stderr; afterwards the prefix traces nothing again. The status is COMMAND's.
pw_relay() {
  local calls=$1 rc=0
  shift
  pw_wreg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d "$calls" /f >/dev/null 2>&1 ||
    { pw_wine_log "could not set RelayInclude"; return 1; }
  WINEDEBUG=-all,+relay "$@" || rc=$?
  pw_wreg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1
  return "$rc"
}

# Runs a Windows program in the prefix; its exit status is the program's (0-255).
pw_wine() {
  [ "$PW_WINE_READY" = 1 ] || { pw_wine_log "pw_wine_setup first"; return 1; }
  wine "$@"
}

# Unix path -> the path the prefix sees ("C:\..." inside drive_c).
pw_wine_path() {
  local path
  path=$(realpath -m "$1")
  case "$path" in
    "$(realpath "$WINEPREFIX")/drive_c"*) ;;
    *) pw_wine_log "$1 is outside drive C: of the prefix"; return 1 ;;
  esac
  path=${path#"$(realpath "$WINEPREFIX")/drive_c"}
  printf 'C:%s\n' "${path//\//\\}"
}

pw_wine_cleanup() {
  local status=$?
  if [ -n "$PW_WINE_ROOT" ] && [ -f "$PW_WINE_ROOT/.pw-wine-root" ]; then
    if [ -d "$PW_WINE_ROOT/prefix" ]; then
      WINEPREFIX="$PW_WINE_ROOT/prefix" wineserver -k >/dev/null 2>&1 || true
      WINEPREFIX="$PW_WINE_ROOT/prefix" wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "$PW_XVFB_PID" ]; then
      kill "$PW_XVFB_PID" 2>/dev/null || true
      wait "$PW_XVFB_PID" 2>/dev/null || true
      PW_XVFB_PID=""
    fi
    rm -rf "$PW_WINE_ROOT"
  fi
  PW_WINE_ROOT=""
  PW_WINE_READY=0
  unset WINEPREFIX WINEARCH
  return $status
}
