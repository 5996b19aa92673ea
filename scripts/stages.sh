# Stages of a test run, each with its result in a summary at the end. Sourced by scripts/test
# and scripts/test-windows; a run started by another one adds its stages to the caller's
# summary (TARVEL_STAGE_REPORT names the file that collects them).
#   stage NAME COMMAND...   runs the command as a stage (errexit inside it) and records
#                           "passed" or "failed"; never stops the caller
#   skip_stage NAME REASON  records a stage that did not run, and why
#   stage_passed NAME       whether NAME ran and passed
#   finish_stages           prints the summary (when this run started it) and returns
#                           non-zero when a stage failed

if [[ -z ${TARVEL_STAGE_REPORT:-} ]]; then
  TARVEL_STAGE_REPORT=$(mktemp "${TMPDIR:-/tmp}/tarvel-stages.XXXXXX")
  export TARVEL_STAGE_REPORT
  stages_owner=1
else
  stages_owner=0
fi
stages_failed=0

stage() {
  local name=$1 status=0 start=$SECONDS
  shift
  echo "== $name"
  # A subshell with errexit, so that the first failing command ends the stage as under set -e;
  # not as part of a condition, where bash would ignore errexit inside it.
  local outer_errexit=0
  [[ $- == *e* ]] && outer_errexit=1
  set +e
  (set -e; "$@")
  status=$?
  [[ $outer_errexit == 0 ]] || set -e
  local took="$((SECONDS - start)) s"
  if [[ $status -eq 0 ]]; then
    printf '%s\tpassed\t%s\n' "$name" "$took" >>"$TARVEL_STAGE_REPORT"
  else
    printf '%s\tFAILED\texit status %s after %s\n' "$name" "$status" "$took" >>"$TARVEL_STAGE_REPORT"
    stages_failed=1
  fi
  return 0
}

skip_stage() {
  echo "== $1: skipped ($2)"
  printf '%s\tskipped\t%s\n' "$1" "$2" >>"$TARVEL_STAGE_REPORT"
}

stage_passed() {
  grep -q "^$1"$'\t'"passed" "$TARVEL_STAGE_REPORT"
}

finish_stages() {
  if [[ $stages_owner == 1 ]]; then
    echo
    echo "== summary"
    awk -F'\t' '{ printf "  %-46s %-8s %s\n", $1, $2, $3 }' "$TARVEL_STAGE_REPORT"
    grep -q $'\tFAILED\t' "$TARVEL_STAGE_REPORT" && stages_failed=1
    rm -f "$TARVEL_STAGE_REPORT"
  fi
  return "$stages_failed"
}
