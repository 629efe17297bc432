#!/bin/sh
# N s3timer clients at once under Slurm, then the fleet's report; or a sweep of fleet sizes,
# one srun step for each size and repeat, then the report of how latency grows with them.
#
#   ENDPOINT=store.example:9000 sbatch --ntasks=16 s3timer.sbatch KEYS_FILE [RESULTS_DIR]
#   ENDPOINT=store.example:9000 S3TIMER_CLIENTS=1,2,4,8,16 S3TIMER_REPEAT=3 \
#     sbatch --ntasks=16 --overcommit s3timer.sbatch KEYS_FILE [RESULTS_DIR]
#
# KEYS_FILE holds AWS_ACCESS_KEY_ID=... and AWS_SECRET_ACCESS_KEY=... lines, is readable by you
# alone and lies where every node sees it; keep the keys out of the environment you submit from,
# since Slurm stores a batch job's environment with the job. RESULTS_DIR (default
# s3timer-JOBID) must be shared by the nodes too, and must not hold a fleet or a sweep already
# (it is refused before anything runs).
#
# Without S3TIMER_CLIENTS: one fleet of the job's --ntasks clients, run-NNNN.csv, .err and
# .client for each client and report.txt in RESULTS_DIR. With S3TIMER_CLIENTS (distinct sizes
# from 1 to 1000 separated by commas) and S3TIMER_REPEAT (1 to 100, default 1): a sweep, each
# fleet in RESULTS_DIR/clients-NNNN-repeat-R with its own report.txt, in the interleaved order
# that s3timer-fleet --plan prints (kept in RESULTS_DIR/order.txt), and the sweep's report
# (s3timer-report --scale) in RESULTS_DIR/report.txt. Give --ntasks the largest size.
#
# Submit with --overcommit when the tasks outnumber the CPUs of the nodes: each client waits on
# the store far more than it computes, and without it Slurm holds the job for CPUs it never has
# (pending with the reason Resources or PartitionConfig, with no end).
#
# On scancel (TERM to this script and to the step) the script waits for the step to end, runs no
# further fleet, and writes the report of what was measured with a line that names the signal;
# each client's record says how it ended. The exit status is the first failed srun's, else
# s3timer-report's when a report fails, 125 on a usage error or a used RESULTS_DIR, 128+N after
# signal N.
#SBATCH --job-name=s3timer
#SBATCH --ntasks=8
#SBATCH --output=s3timer-%j.out
set -eu

me=s3timer.sbatch
fail() {
  echo "$me: $*" >&2
  exit 125
}
keys=${1:?usage: sbatch [--ntasks=N] s3timer.sbatch KEYS_FILE [RESULTS_DIR]}
results=${2:-s3timer-$SLURM_JOB_ID}
if [ -n "${AWS_SECRET_ACCESS_KEY:-}" ]; then
  echo "$me: warning: AWS_SECRET_ACCESS_KEY was in the submitted environment, which" \
    "Slurm keeps with the job; give the keys in KEYS_FILE alone" >&2
fi
# The clients take the keys from KEYS_FILE alone; neither srun nor any other helper needs them.
unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN

# The sweep's fleets in their order, from s3timer-fleet, which checks the list as it checks its
# own: a line "SIZE REPEAT FOLDER" each.
plan=
if [ -n "${S3TIMER_CLIENTS:-}" ]; then
  plan=$(s3timer-fleet --clients "$S3TIMER_CLIENTS" --repeat "${S3TIMER_REPEAT:-1}" --plan) ||
    fail "S3TIMER_CLIENTS=$S3TIMER_CLIENTS S3TIMER_REPEAT=${S3TIMER_REPEAT:-} is no sweep (see above)"
  largest=$(printf '%s\n' "$plan" | awk '$1 > m { m = $1 } END { print m }')
  [ "$largest" -le "${SLURM_NTASKS:-$largest}" ] ||
    fail "the sweep's largest fleet has $largest clients, the job $SLURM_NTASKS tasks: submit with --ntasks=$largest"
elif [ -n "${S3TIMER_REPEAT:-}" ]; then
  fail "S3TIMER_REPEAT goes with S3TIMER_CLIENTS, the sizes to repeat"
fi

# A folder that holds a fleet or a sweep is refused; the one found free is taken by a file made
# with O_EXCL, so that two jobs given one RESULTS_DIR never share it.
mkdir -p -- "$results"
for found in "$results"/run-*.csv "$results"/run-*.client "$results"/order.txt \
  "$results"/report.txt "$results"/clients-*-repeat-*; do
  if [ -e "$found" ] || [ -L "$found" ]; then
    fail "$results holds a fleet or a sweep already ($found is there): give another RESULTS_DIR"
  fi
done
if [ -n "$plan" ]; then claim=order.txt; else claim=report.txt; fi
(set -C && : >"$results/$claim") 2>/dev/null ||
  fail "$results was taken meanwhile ($results/$claim appeared), or cannot be written to"

# While srun runs, a signal waits for it to end: Slurm has signalled the step too.
cancelled=
trap 'cancelled=${cancelled:-TERM}' TERM
trap 'cancelled=${cancelled:-INT}' INT
trap 'cancelled=${cancelled:-HUP}' HUP
interruption() {
  if [ -n "$cancelled" ]; then
    echo "Interrupted by SIG$cancelled (as scancel sends it): the clients were signalled and waited for; each record says how its client ended."
    [ -z "${1:-}" ] || printf '%s\n' "$1"
    echo
  fi
}

status=0
# One fleet into DIR: N clients (the job's tasks where N is empty) at a common start a few
# seconds ahead, so that every task has been placed before any begins; then DIR/report.txt.
run_fleet() {
  start_at=$(($(date +%s) + ${S3TIMER_START_DELAY:-5}))
  srun --kill-on-bad-exit=0 ${2:+--ntasks="$2"} s3timer-client --out "$1" --keys "$keys" \
    --start-at "$start_at" ${2:+--clients "$2"} || {
    code=$?
    [ "$status" -ne 0 ] || status=$code
  }
  # "--" keeps a folder whose name starts with "-" from being read as an option.
  if ! { interruption && s3timer-report --merge -- "$1"/run-*.csv; } >"$1/report.txt"; then
    rm -f -- "$1/report.txt"
    echo "$me: s3timer-report failed, so no report; the clients' files are in $1" >&2
    [ "$status" -ne 0 ] || status=1
    return 1
  fi
}

if [ -z "$plan" ]; then
  if run_fleet "$results" ""; then cat -- "$results/report.txt"; fi
else
  printf '%s\n' "$plan" >"$results/order.txt"
  total=$(printf '%s\n' "$plan" | wc -l)
  total=$((total + 0))
  echo "$me: a sweep of $total fleets of $(awk '{ print $1 }' "$results/order.txt" | paste -sd' ') clients, in this order (kept in $results/order.txt)" >&2
  ran=0
  set -f
  # shellcheck disable=SC2086 # a size, a repeat and a folder name a line, none with blanks
  set -- $plan
  set +f
  while [ $# -ge 3 ] && [ -z "$cancelled" ]; do
    ran=$((ran + 1))
    echo "$me: fleet $ran of $total: $1 clients (repeat $2) into $results/$3" >&2
    mkdir -- "$results/$3"
    run_fleet "$results/$3" "$1" || true
    shift 3
  done
  if { interruption "The sweep stopped after $ran of its $total fleets." &&
    s3timer-report --scale -- "$results"; } >"$results/report.txt"; then
    cat -- "$results/report.txt"
  else
    rm -f -- "$results/report.txt"
    echo "$me: s3timer-report --scale failed, so no report; each fleet's files and report are in its folder of $results" >&2
    [ "$status" -ne 0 ] || status=1
  fi
fi
case $cancelled in
  HUP) status=129 ;;
  INT) status=130 ;;
  TERM) status=143 ;;
esac
exit "$status"
