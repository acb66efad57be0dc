#!/usr/bin/env bash
# The simulation's conformance suite on both sides: tests/conformance built for the host (run on
# its scenario, tests/conformance/machine) and for Windows (run under Wine in a throwaway 32-bit
# Windows Me prefix, its message boxes answered by the driver with the scenario's answers).
# Then the two outputs are compared case by case. Exit status 1 when a side fails.
#
# Wine run as root writes read-only files that Windows refuses, so when started as root the Wine
# side runs as the unprivileged user "nobody" (its own prefix, HOME and copies of the programs).
#
# Results in build/win32/conformance-results/: host.txt, wine.txt, summary.txt.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${PW_WIN32_BUILD_DIR:-$ROOT/build/win32}
HOST_BUILD=$BUILD/host-sim
OUT=$BUILD/conformance-results
SCENARIO=$ROOT/tests/conformance/machine
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"

# The Wine side proper, as the user it runs as: DIR holds conform.exe, conmod.dll, msgdriver.exe.
wine_side() {
  local dir=$1 answers=$2
  # shellcheck source=scripts/wine-env.sh
  source "$ROOT/scripts/wine-env.sh"
  pw_wine_setup || return 1
  local c="$WINEPREFIX/drive_c/conform"
  mkdir -p "$c" && cp "$dir"/conform.exe "$dir"/conmod.dll "$dir"/msgdriver.exe "$dir"/settings.ini "$c/" || return 1
  (cd "$c" && wine msgdriver.exe -out boxes.txt -answers "$answers" -timeout 120 -- conform.exe) >"$dir/wine.txt" 2>&1
  local rc=$?
  tr -d '\r' <"$dir/wine.txt" >"$dir/wine.clean" && mv "$dir/wine.clean" "$dir/wine.txt"
  return $rc
}

if [ "${1:-}" = --wine-side ]; then
  wine_side "$2" "$3"
  exit $?
fi

mkdir -p "$OUT" || exit 1
rm -f "$OUT"/host.txt "$OUT"/wine.txt "$OUT"/summary.txt
cmake --preset win32 -B "$BUILD" -DPW_WERROR=ON >/dev/null &&
  cmake --build "$BUILD" -j "$PW_JOBS" --target conform conmod msgdriver >/dev/null || { echo "win32 build failed"; exit 1; }
cmake -S "$ROOT" -B "$HOST_BUILD" -DPW_WERROR=ON >/dev/null &&
  cmake --build "$HOST_BUILD" -j "$PW_JOBS" --target conform conmod >/dev/null || { echo "host build failed"; exit 1; }

status=0
host_dir=$HOST_BUILD/tests/conformance
"$host_dir/conform" --scenario "$SCENARIO" --quiet --modules "$host_dir" >"$OUT/host.txt" 2>&1 ||
  { echo "host side failed"; status=1; }

answers=settings.ini
stage=$(mktemp -d "${TMPDIR:-/tmp}/pw-conform.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
cp "$BUILD/conformance/conform.exe" "$BUILD/conformance/conmod.dll" "$BUILD/wine/bin/msgdriver.exe" \
  "$SCENARIO/settings.ini" "$stage/" || exit 1
if [ "$(id -u)" = 0 ]; then
  # The unprivileged side may not reach the checkout (a clone below /root): it runs copies.
  mkdir "$stage/scripts" && cp scripts/wine-conform.sh scripts/wine-env.sh scripts/lib.sh "$stage/scripts/" || exit 1
  chown -R nobody:nogroup "$stage" && chmod 0755 "$stage"
  (cd "$stage" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$PATH" HOME="$stage" TMPDIR="$stage" LANG=C.UTF-8 \
    bash "$stage/scripts/wine-conform.sh" --wine-side "$stage" "$answers") || { echo "Wine side failed"; status=1; }
else
  (unset WINEPREFIX; bash "$ROOT/scripts/wine-conform.sh" --wine-side "$stage" "$answers") ||
    { echo "Wine side failed"; status=1; }
fi
cp "$stage/wine.txt" "$OUT/wine.txt" 2>/dev/null

# Case by case: "file:line function: ... verdict"; a case is the same on both when both passed
# without a mark.
python3 - "$OUT/host.txt" "$OUT/wine.txt" >"$OUT/summary.txt" <<'EOF'
import re, sys
def cases(path):
    # A case is its place in the source and, for a place passed more than once, its turn.
    r, seen = {}, {}
    for line in open(path, errors="replace"):
        m = re.match(r"(\S+:\d+) (\S+): (.*?) (ok|FAILED|todo|TODO PASSED)( \(.*\))?$", line.rstrip("\n"))
        if m:
            n = seen[m.group(1)] = seen.get(m.group(1), 0) + 1
            r[f"{m.group(1)}#{n} {m.group(3)[:50]}"[: None]] = (m.group(2), m.group(4), m.group(5) or "")
    return {k.split(" ", 1)[0]: (v, k.split(" ", 1)[1]) for k, v in r.items()}
host, wine = cases(sys.argv[1]), cases(sys.argv[2])
host = {k: v[0] + (v[1],) for k, v in host.items()}
wine = {k: v[0] + (v[1],) for k, v in wine.items()}
same = sum(1 for k, v in host.items() if v[1] == "ok" and wine.get(k, ("", ""))[1] == "ok")
marked = {k: v for k, v in wine.items() if v[1] in ("todo", "TODO PASSED")}
reasons = {}
for v in marked.values():
    reasons[v[2]] = reasons.get(v[2], 0) + 1
print(f"cases: host {len(host)}, Wine {len(wine)}; functions: {len(set(v[0] for v in host.values()))}")
print(f"identical on both (passed unmarked): {same}")
print(f"marked on the Wine side: {len(marked)}")
for why, n in sorted(reasons.items()):
    print(f"  {n} {why.strip(' ()')}")
for name, side in (("host", host), ("Wine", wine)):
    for k, v in side.items():
        if v[1] in ("FAILED", "TODO PASSED"):
            print(f"{name}: {v[1]}: {k} {v[3]}")
EOF
cat "$OUT/summary.txt"
tail -1 "$OUT/host.txt"
tail -1 "$OUT/wine.txt"
grep -q '^conformance: .* 0 failed, .* 0 todo passed' "$OUT/wine.txt" || { echo "Wine side: not every case passed"; status=1; }
grep -q '^conformance: .* 0 failed, .* 0 todo passed' "$OUT/host.txt" || { echo "host side: not every case passed"; status=1; }
exit $status
