#!/bin/sh
# N s3timer clients at once under Slurm, then the fleet's report.
#
#   ENDPOINT=store.example:9000 sbatch --ntasks=16 s3timer.sbatch KEYS_FILE [RESULTS_DIR]
#
# KEYS_FILE holds AWS_ACCESS_KEY_ID=... and AWS_SECRET_ACCESS_KEY=... lines, is readable by you
# alone and lies where every node sees it; keep the keys out of the environment you submit from,
# since Slurm stores a batch job's environment with the job. RESULTS_DIR (default
# s3timer-JOBID) must be shared by the nodes too; it gets run-NNNN.csv, .err and .client for
# each client and report.txt.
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
mkdir -p "$results"

# A common start a few seconds ahead, so that every task has been placed before any begins.
start_at=$(($(date +%s) + ${S3TIMER_START_DELAY:-5}))
status=0
srun --kill-on-bad-exit=0 s3timer-client --out "$results" --keys "$keys" \
  --start-at "$start_at" || status=$?

s3timer-report --merge "$results"/run-*.csv | tee "$results/report.txt"
exit "$status"
