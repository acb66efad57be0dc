#!/usr/bin/env bash
# Every test: host build (plain, ASan+UBSan, TSan), fuzzing, the Windows build and the Wine harness.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
passed=0; failed=0; failures=()
stage() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

host_suite() {
  local preset=$1
  cmake --preset "$preset" -DPW_WERROR=ON >/dev/null &&
    cmake --build "build/$preset" -j "$jobs" &&
    ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --no-tests=error
}

stage "host" host_suite host
stage "host-asan" host_suite host-asan
stage "host-tsan" host_suite host-tsan
[ -f scripts/fuzz.sh ] && stage "fuzz" bash scripts/fuzz.sh
[ -f scripts/wine-tests.sh ] && stage "wine" bash scripts/wine-tests.sh
[ -f scripts/wine-com.sh ] && stage "wine-com" bash scripts/wine-com.sh

echo
[ ${#failures[@]} -eq 0 ] || echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
