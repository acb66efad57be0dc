#!/usr/bin/env bash
# The reproducibility stage: the same sources built twice, in two different folders, at two
# different times (another time zone and umask for the second), must give the same dist/ byte
# for byte: the patch folder, its archive and checksums, the symbols and the kit.
# The trees are copies of this one's files (tracked and new, as they stand) in a temporary
# folder, deleted at the end. They have no history: both builds get the time of this tree's last
# commit as SOURCE_DATE_EPOCH, which dates the archive's files, and the archive must carry it.
# Logs: build/reproducible-results/. Exit status 1 on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"
OUT=$ROOT/build/reproducible-results
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pw-repro.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
FIRST=$WORK/first/patchwell
SECOND=$WORK/second/checkout/src
TARGETS=(patch_archive collab_sdk)
SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=""
[ -n "$SOURCE_DATE_EPOCH" ] && export SOURCE_DATE_EPOCH || unset SOURCE_DATE_EPOCH

copy_tree() {  # DEST
  mkdir -p "$1" || return 1
  if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    tar -C "$ROOT" --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$1"
  fi
}

build_tree() {  # TREE
  (cd "$1" && cmake --preset win32 >/dev/null && cmake --build build/win32 -j "$PW_JOBS" --target "${TARGETS[@]}")
}

step_copy() { copy_tree "$FIRST" && copy_tree "$SECOND"; }
step_build_first() { build_tree "$FIRST"; }
# A second apart at least (every clock-based stamp moves), the other side of the date line.
step_build_second() { sleep 2 && (umask 0002 && TZ=Pacific/Kiritimati build_tree "$SECOND"); }

step_compare() {
  local a=$FIRST/dist b=$SECOND/dist f n differ=0
  [ -d "$a/patch" ] && [ -n "$(ls "$a"/mepatch-*.zip 2>/dev/null)" ] || { echo "the first build left no patch archive"; return 1; }
  if ! diff -rq "$a" "$b"; then
    while IFS= read -r f; do
      [ -f "$b/$f" ] || continue
      n=$(cmp -l "$a/$f" "$b/$f" 2>/dev/null | wc -l)
      [ "$n" -eq 0 ] || echo "  $f: $n bytes differ"
    done < <(cd "$a" && find . -type f | sed 's|^\./||' | sort)
    differ=1
  fi
  (cd "$a" && find . -type f | sort | xargs sha256sum)
  [ "$differ" -eq 0 ] || return 1
  # Every file of the archive is dated with the sources' time, not the build's nor 1980's.
  [ -z "${SOURCE_DATE_EPOCH:-}" ] || /usr/bin/python3 - "$a"/mepatch-*.zip "$SOURCE_DATE_EPOCH" <<'PY'
import sys, time, zipfile
want = time.gmtime(int(sys.argv[2]))[:6]
want = want[:5] + (want[5] // 2 * 2,)  # a zip keeps even seconds
dates = {i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()}
print("archive dated", sorted(dates), "the last commit", want)
sys.exit(0 if dates == {want} else 1)
PY
}

pw_step_table <<'EOF'
copy
build_first   copy
build_second  copy
compare       build_first build_second
EOF

mkdir -p "$OUT"
rm -f "$OUT"/*.log
pw_run_steps "$OUT"

echo
echo "logs in $OUT"
pw_steps_summary "reproducible stage"
