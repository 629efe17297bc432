#!/usr/bin/env bash
# The fleet on a real Slurm: a single-node cluster of the test's own (its config, munge key and
# ports under a temporary folder; nothing in /etc, no systemd), four clients through srun and
# through the batch script, a round in which one client has a wrong key, and the batch script's
# sweeps: one of three sizes, a used results folder, and a sweep cancelled halfway.
#
#   tests/fleet/slurm_test.sh BUILD_DIR      (as root; exits 77 to be skipped otherwise)
#
# Everything runs in private mount and host-name namespaces, with a hosts file and a name
# service configuration of the test's own: the node's name is found in that file and no name is
# ever asked of the system's resolver.
set -euo pipefail
shopt -s extglob
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
if ((EUID != 0)); then
  echo "SKIP: the Slurm daemons and the namespaces need root" >&2
  exit 77
fi
if [[ -z ${FLEET_NAMESPACE:-} ]]; then
  exec unshare --mount --uts --propagation private env FLEET_NAMESPACE=1 bash "$0" "$@"
fi

work=$(mktemp -d)
slurm=$work/slurm
# A daemon by its pid file, if it still runs; and its end, waited for.
daemon_pid() { [[ -f $1 ]] && kill -0 "$(cat "$1")" 2>/dev/null && cat "$1"; }
stop_daemon() {
  local pid
  pid=$(daemon_pid "$1") || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  # The gateway stops meanwhile, as it takes the longest; a start under way ends first.
  if [[ -n ${gateway_starting:-} ]]; then wait "$gateway_starting" 2>/dev/null || true; fi
  stop_gateway &
  # Jobs still running go first, while the node can still end their steps.
  if [[ -f $slurm/slurm.conf ]] && daemon_pid "$slurm/slurmctld.pid" >/dev/null; then
    timeout 5 scancel --full --user=root 2>/dev/null || true
    for _ in $(seq 50); do
      [[ -z $(timeout 2 squeue -h -o %i 2>/dev/null) ]] && break
      sleep 0.1
    done
  fi
  # The daemons by their pid files; each was started with this test's config.
  stop_daemon "$slurm/slurmd.pid"
  stop_daemon "$slurm/slurmctld.pid"
  stop_daemon "$slurm/munged.pid"
  wait
  rm -rf "$work"
}
trap cleanup EXIT
# A test stopped from outside still takes its daemons with it.
trap "exit 143" TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"

node=fleetnode
mkdir -p "$slurm"/{munge,state,spool,log}
chmod 700 "$slurm/munge"
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$node" >"$slurm/hosts"
printf 'hosts: files\n' >"$slurm/nsswitch.conf"
mount --bind "$slurm/hosts" /etc/hosts
mount --bind "$slurm/nsswitch.conf" /etc/nsswitch.conf
hostname "$node"

launch_gateway

head -c 1024 /dev/urandom >"$slurm/munge/munge.key"
chmod 400 "$slurm/munge/munge.key"
munged --force --socket="$slurm/munge/socket" --key-file="$slurm/munge/munge.key" \
  --pid-file="$slurm/munged.pid" --log-file="$slurm/log/munged.log" \
  --seed-file="$slurm/munge/seed" --origin=127.0.0.1 || fail "munged did not start"

export SLURM_CONF=$slurm/slurm.conf

# The controller and the node on two free ports. A port found free may be taken by someone else
# before the daemon binds it; then the daemon gives up, and the cluster starts again on others.
start_slurm() {
  local ctld_port slurmd_port
  read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
  cat >"$SLURM_CONF" <<EOC
ClusterName=fleet
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$slurm/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/log/slurmctld.log
SlurmdLogFile=$slurm/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=fleet Nodes=$node Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
EOC
  slurmctld -f "$SLURM_CONF" -i || return 1
  slurmd -f "$SLURM_CONF" -N "$node" || return 1
  # Each query is bounded: without a controller sinfo waits out its own message time-outs.
  for _ in $(seq 100); do
    [[ $(timeout 2 sinfo -h -o %T 2>/dev/null) == idle ]] && return 0
    if ! daemon_pid "$slurm/slurmctld.pid" >/dev/null || ! daemon_pid "$slurm/slurmd.pid" >/dev/null
    then
      break
    fi
    sleep 0.1
  done
  stop_daemon "$slurm/slurmd.pid"
  stop_daemon "$slurm/slurmctld.pid"
  return 1
}
started=0
for attempt in 1 2 3; do
  if start_slurm; then
    started=1
    break
  fi
  echo "the cluster did not come up (attempt $attempt): $(tail -n 2 "$slurm"/log/slurm*.log)" >&2
done
((started)) || fail "the node never became idle: $(tail -n 5 "$slurm"/log/*.log)"

use_gateway

# The clients, the batch script and the report as an installed package puts them on PATH.
export PATH=$root/fleet:$build:$PATH

# Until the job has ended, its batch script included (sbatch --wait looks only every few
# seconds; the job's state is read more often here). Sets state.
wait_job() {
  state=
  for _ in $(seq 900); do
    state=$(scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' || true)
    [[ $state == JobState=@(PENDING|RUNNING|CONFIGURING|COMPLETING) ]] ||
      [[ -n $(squeue -h -j "$1" -o %T 2>/dev/null) ]] || break
    sleep 0.1
  done
}
# Whether FILE holds every TEXT.
holds() {
  local file=$1 text
  shift
  for text; do grep -qF -- "$text" "$file" 2>/dev/null || return 1; done
}
echo "== four clients through srun ($SECONDS s)"
mkdir "$work/srun"
srun --ntasks=4 s3timer-client --out "$work/srun" --keys "$work/keys" \
  --start-at "$(($(date +%s) + 1))" || fail "srun failed"
check_complete_fleet "$work/srun" 4

echo "== four clients through the batch script ($SECONDS s)"
job=$(S3TIMER_START_DELAY=1 sbatch --parsable --ntasks=4 --chdir="$work" \
  --output="$work/batch.out" "$root/fleet/s3timer.sbatch" "$work/keys" "$work/batch") ||
  fail "sbatch failed"
wait_job "$job"
[[ $state == JobState=COMPLETED ]] || fail "the batch job ended $state: $(cat "$work/batch.out")"
check_complete_fleet "$work/batch" 4
grep -qF "4 clients: 2000 calls, all 4 clients complete" "$work/batch/report.txt" ||
  fail "the batch script wrote no report: $(cat "$work/batch.out")"
# The job's stored environment and script hold no secret: the keys came from the file.
if grep -rqF -- "$secret" "$slurm/state" "$slurm/spool"; then
  fail "the secret key is in Slurm's state: $(grep -rlF -- "$secret" "$slurm/state" "$slurm/spool")"
fi

echo "== one client of four with a wrong key ($SECONDS s)"
mkdir "$work/failing"
# shellcheck disable=SC2016 # the client's shell expands them
if srun --ntasks=4 --kill-on-bad-exit=0 sh -c '
    keys=$1/keys
    [ "$SLURM_PROCID" = 2 ] && keys=$1/bad-keys
    exec s3timer-client --out "$1/failing" --keys "$keys"' sh "$work" 2>"$work/failing.err"; then
  fail "srun succeeded with a failed client"
fi
grep -q "^s3timer-client 2: .*signature" "$work/failing.err" ||
  fail "the failed client's fatal line is not in srun's output: $(cat "$work/failing.err")"
check_one_failed "$work/failing" 2
echo "== a sweep of 1, 2 and 4 clients through the batch script ($SECONDS s)"
job=$(S3TIMER_CLIENTS=4,1,2 S3TIMER_START_DELAY=1 sbatch --parsable --ntasks=4 --chdir="$work" \
  --output="$work/sweep.out" "$root/fleet/s3timer.sbatch" "$work/keys" "$work/sweep") ||
  fail "sbatch failed"
wait_job "$job"
[[ $(cat "$work/sweep/order.txt") == $'1 1 clients-0001-repeat-1\n2 1 clients-0002-repeat-1\n4 1 clients-0004-repeat-1' ]] ||
  fail "the sweep's order is not kept: $(cat "$work/sweep/order.txt" "$work/sweep.out")"
# One srun step a fleet, each of its own size and name.
for n in 2 4; do
  check_complete_fleet "$work/sweep/clients-000$n-repeat-1" "$n"
  [[ $(record_field "$work/sweep/clients-000$n-repeat-1/run-0000.client" fleet) == "slurm-$job".+([0-9]) ]] ||
    fail "fleet $n is not a step of the job: $(cat "$work/sweep/clients-000$n-repeat-1/run-0000.client")"
done
check_record "$work/sweep/clients-0001-repeat-1/run-0000.client" 0 0 1
[[ $(wc -l <"$work/sweep/clients-0001-repeat-1/run-0000.csv") -eq 501 && ! -e $work/sweep/clients-0001-repeat-1/run-0001.csv ]] ||
  fail "the fleet of one is not one complete client"
[[ $state == JobState=COMPLETED && -s $work/sweep/report.txt ]] ||
  fail "the sweep ended $state without its report: $(cat "$work/sweep.out")"
[[ $(cat "$work/sweep.out") == *"$(cat "$work/sweep/report.txt")"* ]] ||
  fail "the sweep's report is not printed: $(cat "$work/sweep.out")"

echo "== a used results folder ($SECONDS s)"
job=$(S3TIMER_START_DELAY=1 sbatch --parsable --ntasks=2 --chdir="$work" \
  --output="$work/again.out" "$root/fleet/s3timer.sbatch" "$work/keys" "$work/sweep") ||
  fail "sbatch failed"
wait_job "$job"
[[ $state == JobState=FAILED ]] || fail "a job into a used folder ended $state"
grep -qF "$work/sweep holds a fleet or a sweep already ($work/sweep/" "$work/again.out" ||
  fail "a used folder was not refused: $state $(cat "$work/again.out")"

echo "== a sweep cancelled in its second fleet ($SECONDS s)"
# The clients of two measure all their calls and then go on running, until the job is cancelled.
mkdir -p "$work/lingers"
cat >"$work/lingers/s3timer" <<EOS
#!/bin/sh
"$build/s3timer" || exit
[ "\$SLURM_STEP_NUM_TASKS" = 2 ] || exit 0
exec sleep 120
EOS
chmod +x "$work/lingers/s3timer"
job=$(PATH=$work/lingers:$PATH S3TIMER_CLIENTS=1,2,4 S3TIMER_START_DELAY=1 sbatch --parsable \
  --ntasks=4 --chdir="$work" --output="$work/cancelled.out" "$root/fleet/s3timer.sbatch" \
  "$work/keys" "$work/cancelled") || fail "sbatch failed"
second=$work/cancelled/clients-0002-repeat-1
for _ in $(seq 600); do
  [[ -e $work/cancelled/clients-0001-repeat-1/run-0000.client &&
    $(cat "$second"/run-*.csv 2>/dev/null | wc -l) -eq 1002 ]] && break
  sleep 0.1
done
scancel "$job"
wait_job "$job"
[[ $state == JobState=CANCELLED ]] || fail "the job ended $state: $(cat "$work/cancelled.out")"
check_record "$work/cancelled/clients-0001-repeat-1/run-0000.client" 0 0 1
[[ ! -e $work/cancelled/clients-0004-repeat-1 ]] || fail "a fleet ran after the cancellation"
for i in 0 1; do
  status=$(record_field "$second/run-000$i.client" exit)
  ((status > 128)) || fail "client $i of the cancelled fleet says exit $status"
done
# How the report counts clients that measured all and were then stopped is the report's affair.
holds "$second/report.txt" "Interrupted by SIGTERM" "2 clients: " ||
  fail "the cancelled fleet's report does not name the cancellation: $(cat "$work/cancelled.out")"
holds "$work/cancelled/report.txt" "Interrupted by SIGTERM" "The sweep stopped after 2 of its 3 fleets." ||
  fail "the sweep's report does not name the cancellation: $(cat "$work/cancelled.out")"
echo "PASS ($SECONDS s)"
