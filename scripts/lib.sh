# Sourced by the scripts: the step runner, waiting for a condition, `wine reg` inside a prefix,
# and the number of build jobs.
#
#   pw_step_table <<'EOF'            the steps in order, one a line, each with the steps that must
#   a                                have passed before it runs; step <name> runs the function
#   b   a                            step_<name> (sets PW_STEPS and PW_NEEDS)
#   EOF
#   pw_run_steps [LOGDIR]            runs them; PW_STATUS[name] is PASS, FAIL or SKIP afterwards
#   pw_steps_summary LABEL           "LABEL: N passed, N failed"; fails unless every step passed
#   pw_stage_run LOGDIR LABEL        a stage's end: the steps with their logs in LOGDIR (emptied of
#                                    the last run's), the Wine prefix ended, the summary
#
# A step whose prerequisite did not pass is skipped, and a skipped step counts as not passed:
# nothing vanishes silently. With LOGDIR each step's output goes to LOGDIR/<name>.log (its tail
# is shown when it fails), and a log that shows a test program running no test fails the step;
# without it the output goes to the terminal. Steps run in this shell (not a subshell), so a step
# may set up what later steps use.

[ -n "${PW_LIB_LOADED:-}" ] && return 0
PW_LIB_LOADED=1

# Build and test jobs: every core, unless PW_JOBS says otherwise (a shared machine).
PW_JOBS=${PW_JOBS:-$(nproc)}

# pw_wait_for SECONDS COMMAND...: retries the command every 0.1 s until it succeeds.
pw_wait_for() {
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# pw_win32_build [TARGET...]: the win32 preset configured in $BUILD with warnings as errors, then
# built: the TARGETs, or everything.
pw_win32_build() {
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --preset win32 -B "$BUILD" -DPW_WERROR=ON && cmake --build "$BUILD" -j "$PW_JOBS" "${targets[@]}"
}

# pw_host_sim_build: the host build of the installer and the resource library in $BUILD/host-sim,
# the simulation that the real runs under Wine are compared with (its program: $HOSTSIM).
pw_host_sim_build() {
  cmake -S "$ROOT" -B "$BUILD/host-sim" -DPW_WERROR=ON >/dev/null &&
    cmake --build "$BUILD/host-sim" -j "$PW_JOBS" --target mepatch resxlat
}

# pw_wreg ARGS...: `wine reg` in the current prefix, started from its drive C: because "/" is no
# drive there.
pw_wreg() { (cd "$WINEPREFIX/drive_c" && wine reg "$@"); }

declare -a PW_STEPS=()
declare -A PW_NEEDS=() PW_STATUS=()

pw_step_table() {
  local name needs
  PW_STEPS=()
  PW_NEEDS=()
  while read -r name needs; do
    case "$name" in "" | "#"*) continue ;; esac
    PW_STEPS+=("$name")
    PW_NEEDS[$name]=$needs
  done
}

pw_run_steps() {
  local logdir=${1:-} name need start log tests
  for name in "${PW_STEPS[@]}"; do
    declare -F "step_$name" >/dev/null || { echo "no function step_$name for the step $name" >&2; return 2; }
  done
  for name in "${!PW_NEEDS[@]}"; do
    for need in ${PW_NEEDS[$name]}; do
      [[ " ${PW_STEPS[*]} " == *" $need "* ]] || { echo "step $name needs $need, which is no step" >&2; return 2; }
    done
  done
  for name in "${PW_STEPS[@]}"; do
    PW_STATUS[$name]=PASS
    for need in ${PW_NEEDS[$name]:-}; do
      [ "${PW_STATUS[$need]:-}" = PASS ] || { PW_STATUS[$name]=SKIP; break; }
    done
    if [ "${PW_STATUS[$name]}" = SKIP ]; then
      printf '%-24s SKIP (needs %s)\n' "$name" "${PW_NEEDS[$name]}"
      continue
    fi
    start=$SECONDS
    if [ -z "$logdir" ]; then
      echo "=== $name"
      "step_$name" || PW_STATUS[$name]=FAIL
      continue
    fi
    log=$logdir/$name.log
    "step_$name" >"$log" 2>&1 || PW_STATUS[$name]=FAIL
    # A test filter that matches nothing runs no test and passes: not here.
    if grep -q '^\[==========\] 0 tests from' "$log"; then
      echo "no test ran" >>"$log"
      PW_STATUS[$name]=FAIL
    fi
    tests=$(tr -d '\r' <"$log" | sed -n 's/^\[==========\] \([0-9]* tests\{0,1\}\) from .* ran.*/\1/p' | tail -1)
    printf '%-24s %s (%ds)%s\n' "$name" "${PW_STATUS[$name]}" $((SECONDS - start)) "${tests:+, $tests}"
    [ "${PW_STATUS[$name]}" != FAIL ] || tail -n 25 "$log" | sed 's/^/    | /'
  done
}

pw_steps_summary() {  # LABEL
  local name passed=0 failed=()
  for name in "${PW_STEPS[@]}"; do
    if [ "${PW_STATUS[$name]:-}" = PASS ]; then passed=$((passed + 1)); else failed+=("$name"); fi
  done
  [ ${#failed[@]} -eq 0 ] || echo "failed or skipped: ${failed[*]}"
  echo "$1: $passed passed, ${#failed[@]} failed"
  [ ${#failed[@]} -eq 0 ]
}

pw_stage_run() {  # LOGDIR LABEL
  mkdir -p "$1" && rm -f "$1"/*.log
  pw_run_steps "$1"
  declare -F pw_wine_cleanup >/dev/null && pw_wine_cleanup
  echo
  echo "logs in $1"
  pw_steps_summary "$2"
}
