#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and runs each one for a
# bounded time. Exits non-zero when a target finds a crash, a leak or a broken invariant.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

seconds=${PW_FUZZ_SECONDS:-30}
build=build/fuzz
# Each fuzz folder is its own clang project, built in its own folder under build/fuzz.
for project in launch-table scenario; do
  cmake -S "fuzz/$project" -B "$build/$project" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build/$project" -j "$PW_JOBS" >/dev/null
done

status=0
# target:project
for entry in launch_table:launch-table language_mask:launch-table scenario:scenario; do
  target=${entry%%:*} project=${entry#*:}
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts"
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/$project/${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/${target}-" "$corpus" "fuzz/$project/seeds" >"$build/$target.log" 2>&1; then
    echo "fuzz: $target found a problem:"
    tail -n 40 "$build/$target.log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$target.log" || true
  fi
done
exit "$status"
