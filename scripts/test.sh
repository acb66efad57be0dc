#!/usr/bin/env bash
# Every test: host build (plain, ASan+UBSan, TSan), fuzzing, the Windows build and the Wine harness.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

host_suite() {
  local preset=$1
  cmake --preset "$preset" -DPW_WERROR=ON >/dev/null &&
    cmake --build "build/$preset" -j "$PW_JOBS" &&
    ctest --test-dir "build/$preset" -j "$PW_JOBS" --output-on-failure --no-tests=error
}

step_host() { host_suite host; }
step_host-asan() { host_suite host-asan; }
step_host-tsan() { host_suite host-tsan; }
step_fuzz() { bash scripts/fuzz.sh; }
step_wine() { bash scripts/wine-tests.sh; }
step_conformance() { bash scripts/wine-conform.sh; }
step_wine-com() { bash scripts/wine-com.sh; }
step_wine-leak() { bash scripts/wine-leak.sh; }
step_release() { bash scripts/release.sh; }
step_reproducible() { bash scripts/reproducible.sh; }

# The stages are independent: each runs whatever another's result.
pw_step_table <<'EOF'
host
host-asan
host-tsan
fuzz
wine
conformance
wine-com
wine-leak
release
reproducible
EOF
pw_run_steps

echo
pw_steps_summary stages
