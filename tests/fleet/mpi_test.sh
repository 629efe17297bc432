#!/usr/bin/env bash
# The fleet under Open MPI's mpirun: four ranks of one job, each an s3timer-client, against a
# gateway of the test's own; then a job in which one rank fails, which Open MPI answers by
# stopping the others.
#
#   tests/fleet/mpi_test.sh BUILD_DIR      (as root; exits 77 to be skipped otherwise)
#
# Everything runs in private mount and host-name namespaces, with a hosts file and a name
# service configuration of the test's own, so that mpirun finds its node in that file and asks
# no name of the system's resolver.
set -euo pipefail
shopt -s extglob
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
if ! command -v mpirun >/dev/null; then
  echo "SKIP: no mpirun (Debian's openmpi-bin)" >&2
  exit 77
fi
if ((EUID != 0)); then
  echo "SKIP: the namespaces need root" >&2
  exit 77
fi
if [[ -z ${FLEET_NAMESPACE:-} ]]; then
  exec unshare --mount --uts --propagation private env FLEET_NAMESPACE=1 bash "$0" "$@"
fi

work=$(mktemp -d)
trap 'stop_gateway; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"

node=mpinode
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$node" >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
hostname "$node"
launch_gateway

# The client and the report side by side, as installed; every rank's s3timer runs under a name
# of this test's own, by which any of it left behind is found.
bin=$work/bin
mkdir -p "$bin"
cp "$root/fleet/s3timer-client" "$build/s3timer-report" "$bin/"
s3timer=$bin/s3timer-of-mpi-test
ln -s "$build/s3timer" "$s3timer"
# As root Open MPI asks to be told so; four ranks on fewer cores are fine for clients that wait
# on the network; and it talks to its ranks on the loopback alone.
mpi=(mpirun --allow-run-as-root --oversubscribe --mca oob_tcp_if_include lo)
use_gateway

# Every rank names the one job's fleet.
check_one_fleet() {
  local fleets
  fleets=$(for f in "$1"/run-*.client; do record_field "$f" fleet; done | sort -u)
  [[ $fleets == ompi-+([A-Za-z0-9._:-]) ]] || fail "the ranks do not name one fleet: $fleets"
}

echo "== four ranks"
"${mpi[@]}" -np 4 "$bin/s3timer-client" --out "$work/mpi" --keys "$work/keys" \
  --s3timer "$s3timer" >"$work/mpi.out" 2>&1 || fail "mpirun failed: $(cat "$work/mpi.out")"
check_complete_fleet "$work/mpi" 4
check_one_fleet "$work/mpi"

echo "== one rank of four fails"
# Rank 2 has a wrong key, and starts once rank 0's timed calls are under way; a relay that holds
# each request a moment makes the others' runs last, so that Open MPI stops them in the middle.
"$build/tests/delay_relay" 0 127.0.0.1 "${ENDPOINT##*:}" 5000 >"$work/relay.out" &
relay=$!
for _ in $(seq 100); do [[ -s $work/relay.out ]] && break; sleep 0.05; done
[[ -s $work/relay.out ]] || fail "the relay did not start"
cat >"$bin/s3timer-late" <<EOS
#!/bin/sh
until [ "\$(wc -l <"$work/failing/run-0000.csv")" -ge 3 ]; do sleep 0.02; done
exec "$s3timer"
EOS
chmod +x "$bin/s3timer-late"
if ENDPOINT=127.0.0.1:$(head -n 1 "$work/relay.out") "${mpi[@]}" -np 2 "$bin/s3timer-client" --out "$work/failing" --keys "$work/keys" --s3timer "$s3timer" : \
  -np 1 "$bin/s3timer-client" --out "$work/failing" --keys "$work/bad-keys" --s3timer "$bin/s3timer-late" : \
  -np 1 "$bin/s3timer-client" --out "$work/failing" --keys "$work/keys" --s3timer "$s3timer" \
  >"$work/failing.out" 2>&1; then
  fail "mpirun succeeded with a failed rank: $(cat "$work/failing.out")"
fi
check_no_process_of "$s3timer"
kill "$relay"
check_record "$work/failing/run-0002.client" 2 1 4
grep -q "signature" "$work/failing/run-0002.err" || fail "no fatal line in run-0002.err"
# The others were stopped by Open MPI (or had just ended), and said so: TERM, or KILL where
# Open MPI sent it before the client had more to say; with three ranks stopped in the middle of
# their runs, KILL does not come first to all of them.
stopped=0
for i in 0 1 3; do
  name=$work/failing/$(printf 'run-%04d' "$i")
  status=$(record_field "$name.client" exit) || fail "$name.client is no record"
  case $status in
    0) check_window "$name.client" ;;
    143) stopped=$((stopped + 1)) ;;
    137) ;;
    *) fail "$name.client says exit $status" ;;
  esac
  check_record "$name.client" "$i" "$status" 4
done
((stopped > 0)) || fail "no rank was stopped by TERM: $(cat "$work/failing"/*.client)"
check_one_fleet "$work/failing"
report=$("$build/s3timer-report" --merge "$work/failing"/run-*.csv) || fail "the report failed"
grep -qF "$work/failing/run-0002.csv" <<<"$report" || fail "the failed rank is not named: $report"
echo "PASS"
