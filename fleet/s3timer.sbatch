#!/bin/sh
# N s3timer clients at once under Slurm, then the fleet's report.
#
#   ENDPOINT=store.example:9000 sbatch --ntasks=16 s3timer.sbatch KEYS_FILE [RESULTS_DIR]
#
# KEYS_FILE holds AWS_ACCESS_KEY_ID=... and AWS_SECRET_ACCESS_KEY=... lines, is readable by you
# alone and lies where every node sees it; keep the keys out of the environment you submit from,
# since Slurm stores a batch job's environment with the job. RESULTS_DIR (default
# s3timer-JOBID) must be shared by the nodes too; it gets run-NNNN.csv, .err and .client for
# each client and report.txt. The exit status is srun's, else s3timer-report's when the report
# fails.
#SBATCH --job-name=s3timer
#SBATCH --ntasks=8
#SBATCH --output=s3timer-%j.out
set -eu

keys=${1:?usage: sbatch [--ntasks=N] s3timer.sbatch KEYS_FILE [RESULTS_DIR]}
results=${2:-s3timer-$SLURM_JOB_ID}
if [ -n "${AWS_SECRET_ACCESS_KEY:-}" ]; then
  echo "s3timer.sbatch: warning: AWS_SECRET_ACCESS_KEY was in the submitted environment, which" \
    "Slurm keeps with the job; give the keys in KEYS_FILE alone" >&2
fi
# The clients take the keys from KEYS_FILE alone; neither srun nor any other helper needs them.
unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_SESSION_TOKEN
mkdir -p -- "$results"

# A common start a few seconds ahead, so that every task has been placed before any begins.
start_at=$(($(date +%s) + ${S3TIMER_START_DELAY:-5}))
status=0
srun --kill-on-bad-exit=0 s3timer-client --out "$results" --keys "$keys" \
  --start-at "$start_at" || status=$?

# "--" keeps a folder whose name starts with "-" from being read as an option.
report=0
s3timer-report --merge -- "$results"/run-*.csv >"$results/report.txt" || report=$?
cat -- "$results/report.txt"
if [ "$report" -ne 0 ]; then
  echo "s3timer.sbatch: s3timer-report failed; the clients' files are in $results" >&2
  [ "$status" -ne 0 ] || status=$report
fi
exit "$status"
