#!/usr/bin/env bash
# Records the comparison corpus: real s3timer runs against a throw-away local gateway, plain runs
# and runs slowed down by two known delays, on a quiet machine and on one loaded by a parallel
# build.
#
#   tests/corpus/record.sh                 record the corpus into tests/corpus/runs/
#   tests/corpus/record.sh --plain N DIR   only N plain runs, into DIR (to choose the delay)
#   tests/corpus/record.sh --quiet-only    record the quiet block again, keep the busy block
#
# Every run goes through a delay_relay in front of the gateway: the plain runs through one that
# holds nothing (delay 0), the slow runs through one that holds each chunk the client sends for
# DELAY_US microseconds, so that the delay is the only difference between the two kinds. Within a
# block the runs go plain, plain, slow, plain, plain, slow, ...; the "quiet" block waits for a
# 1-minute load average of at most 2 before each run, the "busy" block runs while a loop of clean
# parallel builds of this project in a scratch build directory loads every core. --quiet-only
# records the quiet block alone, on a machine that must be idle (nothing else running: a load
# average below QUIET_LOAD_MAX, default 1 then, before every run), after a few untimed runs that
# warm the gateway up, and puts it in place of the committed quiet block. s3timer and the
# relays share one CPU (CLIENT_CPU, default the last one), the gateway gets three others
# (GATEWAY_CPUS), so the gateway's threads do not take turns with the client on a quiet machine.
#
# The runs are written as runs/NN-CONDITION-KIND.csv (NN the position in the whole sequence),
# with runs/index.tsv beside them; a run that fails is retried, never kept. The folder is replaced
# only once the whole recording is done.
#
# Environment knobs: BUILD_DIR (a build with tests to take s3timer and delay_relay from; default
# build/ of the tree, configured and built here), DELAY_US (default 500), SLOWER_US (default
# 20000), CLIENT_CPU, GATEWAY_CPUS (a taskset list), QUIET_PLAIN / QUIET_SLOW / QUIET_SLOWER /
# BUSY_PLAIN / BUSY_SLOW / BUSY_SLOWER (run counts; default 16 / 8 / 8 / 12 / 6 / 6).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus=$root/tests/corpus

delay_us=${DELAY_US:-500}
quiet_plain=${QUIET_PLAIN:-16}
quiet_slow=${QUIET_SLOW:-8}
quiet_slower=${QUIET_SLOWER:-8}
busy_plain=${BUSY_PLAIN:-12}
busy_slow=${BUSY_SLOW:-6}
busy_slower=${BUSY_SLOWER:-6}
slower_us=${SLOWER_US:-20000}
cores=$(nproc)
client_cpu=${CLIENT_CPU:-$((cores - 1))}
max_tries=5          # failed attempts at one run before the recording gives up
quiet_load_max=${QUIET_LOAD_MAX:-2}  # the 1-minute load average a quiet run may start at
quiet_wait_max=1800  # seconds a quiet run waits for the machine to calm down

log() { echo "record.sh: $*" >&2; }
die() {
  log "$*"
  exit 1
}
usage() {
  echo "usage: $0 [--plain N DIR | --quiet-only]" >&2
  exit 2
}

mode=corpus
if (($# == 1)) && [[ $1 == --quiet-only ]]; then
  mode=quiet
  quiet_load_max=${QUIET_LOAD_MAX:-1}
elif (($# > 0)); then
  [[ $1 == --plain && $# -eq 3 && $2 =~ ^[1-9][0-9]*$ ]] || usage
  mode=plain
  plain_count=$2
  plain_dir=$3
fi
[[ $quiet_load_max =~ ^[0-9]+([.][0-9]+)?$ ]] || die "QUIET_LOAD_MAX is not a number: $quiet_load_max"
[[ $delay_us =~ ^[0-9]+$ ]] || die "DELAY_US is not a whole number of microseconds: $delay_us"
if ! [[ $client_cpu =~ ^[0-9]+$ ]] || ((client_cpu >= cores)); then
  die "CLIENT_CPU is not a CPU of this machine: $client_cpu"
fi
((cores >= 2)) || die "needs at least 2 cores: one for the client, the others for the gateway"
# Three CPUs (the highest-numbered ones besides the client's) unless GATEWAY_CPUS says otherwise:
# spread over all fourteen of a 15-core machine, the gateway's threads woke on idle CPUs and its
# runs' medians varied between runs by up to 1.6-2.0 times, against 1.3-1.5 times on three.
gateway_cpus=${GATEWAY_CPUS:-$(python3 -c 'import sys; n, c = map(int, sys.argv[1:])
print(",".join(str(i) for i in [i for i in range(n) if i != c][-3:]))' "$cores" "$client_cpu")}

bash "$root/scripts/install-deps.sh" >&2
if [[ -z ${BUILD_DIR:-} ]]; then
  build=$root/build
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  ninja -C "$build" s3timer delay_relay >&2
else
  build=$(cd "$BUILD_DIR" && pwd)
fi
s3timer=$build/s3timer
relay=$build/tests/delay_relay
[[ -x $s3timer && -x $relay ]] || die "$build has no s3timer or tests/delay_relay: build them first"

work=$(mktemp -d)
relay_pids=()
load_pgid=

stop_load() {
  [[ -n $load_pgid ]] || return 0
  kill -TERM -- "-$load_pgid" 2>/dev/null || true
  while kill -0 -- "-$load_pgid" 2>/dev/null; do sleep 0.2; done
  load_pgid=
}
cleanup() {
  stop_load
  local pid
  for pid in "${relay_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${relay_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$root/scripts/rgw.sh" stop "$work/gateway" >&2 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

taskset -c "$gateway_cpus" bash "$root/scripts/rgw.sh" start "$work/gateway" >&2
# shellcheck disable=SC1091
read -r gateway access_key secret_key < <(
  . "$work/gateway/env" && echo "$ENDPOINT $AWS_ACCESS_KEY_ID $AWS_SECRET_ACCESS_KEY"
)
gateway_port=${gateway##*:}

# Starts a relay with DELAY µs in front of the gateway; relay_port holds the port it listens on.
start_relay() {
  local delay=$1 out=$work/relay-$1.out i
  taskset -c "$client_cpu" "$relay" 0 127.0.0.1 "$gateway_port" "$delay" >"$out" &
  relay_pids+=($!)
  for ((i = 0; i < 100; i++)); do
    if [[ -s $out ]]; then
      relay_port=$(head -n 1 "$out")
      return 0
    fi
    sleep 0.05
  done
  die "the relay with delay $delay did not start"
}
start_relay 0
plain_port=$relay_port
start_relay "$delay_us"
slow_port=$relay_port
start_relay "$slower_us"
slower_port=$relay_port
log "gateway $gateway; plain relay 127.0.0.1:$plain_port, slow relay 127.0.0.1:$slow_port" \
  "(${delay_us} µs), slower relay 127.0.0.1:$slower_port (${slower_us} µs);" \
  "client on CPU $client_cpu, gateway on $gateway_cpus"

load1() { cut -d ' ' -f 1 /proc/loadavg; }
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }

out=$work/runs
mkdir -p "$out"
printf 'file\tcondition\tkind\tdelay_us\tstart_utc\tload1\n' >"$out/index.tsv"
position=0

# One run of the sequence, retried until it completes.
record_run() {
  local condition=$1 kind=$2 port=$plain_port delay=0 name try waited start load rc
  [[ $kind == slow ]] && port=$slow_port delay=$delay_us
  [[ $kind == slower ]] && port=$slower_port delay=$slower_us
  position=$((position + 1))
  name=$(printf '%02d-%s-%s.csv' "$position" "$condition" "$kind")
  for ((try = 1; try <= max_tries; try++)); do
    if [[ $condition == quiet ]]; then
      waited=0
      while above "$(load1)" "$quiet_load_max"; do
        ((waited < quiet_wait_max)) || die "the load average stayed above $quiet_load_max"
        ((waited % 60 == 0)) && log "$name waits: load average $(load1)"
        sleep 5
        waited=$((waited + 5))
      done
    fi
    start=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    load=$(load1)
    rc=0
    ENDPOINT=127.0.0.1:$port AWS_ACCESS_KEY_ID=$access_key AWS_SECRET_ACCESS_KEY=$secret_key \
      taskset -c "$client_cpu" "$s3timer" >"$work/run.csv" 2>"$work/run.err" || rc=$?
    if ((rc == 0)) && [[ $(wc -l <"$work/run.csv") -eq 501 ]]; then
      mv "$work/run.csv" "$out/$name"
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$condition" "$kind" "$delay" "$start" "$load" \
        >>"$out/index.tsv"
      log "$name (load $load)"
      return 0
    fi
    log "$name failed (status $rc, try $try): $(tail -n 1 "$work/run.err")"
  done
  die "$name failed $max_tries times"
}

# PLAIN plain, SLOW slow and SLOWER slower runs of CONDITION: a plain run before each slow or
# slower one, the two delays taking turns, while they last.
record_block() {
  local condition=$1 plain=$2 slow=$3 slower=$4 next=slow
  while ((plain > 0 || slow > 0 || slower > 0)); do
    if ((plain > 0)); then
      record_run "$condition" plain
      plain=$((plain - 1))
    fi
    if [[ $next == slow ]] && ((slow > 0)); then
      record_run "$condition" slow
      slow=$((slow - 1))
    elif ((slower > 0)); then
      record_run "$condition" slower
      slower=$((slower - 1))
    elif ((slow > 0)); then
      record_run "$condition" slow
      slow=$((slow - 1))
    fi
    if [[ $next == slow ]]; then next=slower; else next=slow; fi
  done
}

# A loop of clean parallel builds of this project in a scratch build directory, in a process
# group of its own so that it is stopped whole.
start_load() {
  local scratch=$work/load-build
  cmake -S "$root" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # shellcheck disable=SC2016
  setsid bash -c 'while :; do ninja -C "$1" clean >/dev/null; ninja -C "$1" -j"$2" >/dev/null; done' \
    load "$scratch" "$cores" </dev/null >/dev/null 2>&1 &
  load_pgid=$!
  # A minute, so that the 1-minute load average in the index shows most of the build's load
  # by the first busy run.
  sleep 60
}

if [[ $mode == plain ]]; then
  record_block quiet "$plain_count" 0 0
  mkdir -p "$plain_dir"
  cp "$out"/* "$plain_dir"/
  log "$plain_count plain runs in $plain_dir"
  exit 0
fi

if [[ $mode == quiet ]]; then
  # A fresh gateway's first runs are slower than the later ones: warm it up, untimed and not kept.
  for ((i = 0; i < 3; i++)); do
    ENDPOINT=127.0.0.1:$plain_port AWS_ACCESS_KEY_ID=$access_key AWS_SECRET_ACCESS_KEY=$secret_key \
      taskset -c "$client_cpu" "$s3timer" >/dev/null 2>&1 || die "a warm-up run failed"
  done
  record_block quiet "$quiet_plain" "$quiet_slow" "$quiet_slower"
  # The committed busy block stays, numbered on after the new quiet block.
  busy=("$corpus"/runs/*-busy-*.csv)
  ((${#busy[@]} > 0)) || die "no busy block in tests/corpus/runs to keep"
  for file in "${busy[@]}"; do
    base=$(basename "$file")
    position=$((position + 1))
    name=$(printf '%02d-%s' "$position" "${base#*-}")
    cp "$file" "$out/$name"
    awk -F '\t' -v old="$base" -v new="$name" 'BEGIN { OFS = "\t" } $1 == old { $1 = new; print }' \
      "$corpus/runs/index.tsv" >>"$out/index.tsv"
  done
  rm -f "$corpus"/runs/*.csv "$corpus/runs/index.tsv"
  cp "$out"/* "$corpus/runs/"
  log "$position runs in tests/corpus/runs/ (the quiet block new, the busy block kept)"
  exit 0
fi

record_block quiet "$quiet_plain" "$quiet_slow" "$quiet_slower"
start_load
record_block busy "$busy_plain" "$busy_slow" "$busy_slower"
stop_load

mkdir -p "$corpus/runs"
rm -f "$corpus"/runs/*.csv "$corpus/runs/index.tsv"
cp "$out"/* "$corpus/runs/"
log "$position runs in tests/corpus/runs/"
