#!/usr/bin/env bash
# The fleet without a job engine: s3timer-fleet starts four clients against a gateway of the
# test's own; then one client's wrapper is stopped while its fleet runs.
#
#   tests/fleet/local_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'stop_gateway; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"
start_gateway

# The launcher finds the client and the report beside it, as when installed; s3timer is the
# build's.
fleet=$work/bin
mkdir -p "$fleet"
cp "$root/fleet/s3timer-client" "$root/fleet/s3timer-fleet" "$build/s3timer-report" "$fleet/"

echo "== four clients with s3timer-fleet"
(cd "$work" && "$fleet/s3timer-fleet" -n 4 --out "$work/local" --keys "$work/keys" \
  --s3timer "$build/s3timer" >"$work/local.out" 2>&1) || fail "s3timer-fleet failed: $(cat "$work/local.out")"
check_complete_fleet "$work/local" 4
grep -qF "4 clients: 2000 calls, all 4 clients complete" "$work/local/report.txt" ||
  fail "s3timer-fleet wrote no report"

echo "== the same folder again: nothing measured is overwritten"
if "$fleet/s3timer-fleet" -n 4 --out "$work/local" --keys "$work/keys" \
  --s3timer "$build/s3timer" >"$work/again.out" 2>&1; then
  fail "a second round into the same folder succeeded"
fi
grep -qF "local/run-0000.csv is there" "$work/again.out" || fail "$(cat "$work/again.out")"
check_complete_fleet "$work/local" 4

echo "== one client of four with a wrong key"
# Which client it is shows in where its samples go (through run-NNNN.fifo to the reader).
cat >"$work/bin/s3timer-one-bad" <<EOS
#!/bin/sh
case \$(readlink /proc/\$\$/fd/1) in
  */run-0002.*) AWS_SECRET_ACCESS_KEY=wrong ;;
esac
exec "$build/s3timer"
EOS
chmod +x "$work/bin/s3timer-one-bad"
if "$fleet/s3timer-fleet" -n 4 --out "$work/failing" --keys "$work/keys" \
  --s3timer "$work/bin/s3timer-one-bad" >"$work/failing.out" 2>&1; then
  fail "s3timer-fleet succeeded with a failed client"
fi
grep -qF "s3timer-fleet: 3 of 4 clients ended with status 0" "$work/failing.out" ||
  fail "$(cat "$work/failing.out")"
check_one_failed "$work/failing" 2

echo "== one client's wrapper stopped while the fleet runs"
# Client 1 runs s3timer under a name of this test's own, by which any of it left is found.
marked=$work/bin/s3timer-stopped
ln -s "$build/s3timer" "$marked"
cat >"$work/bin/s3timer-one-marked" <<EOS
#!/bin/sh
case \$(readlink /proc/\$\$/fd/1) in
  */run-0001.*) exec "$marked" ;;
esac
exec "$build/s3timer"
EOS
chmod +x "$work/bin/s3timer-one-marked"
"$fleet/s3timer-fleet" -n 4 --out "$work/stopped" --keys "$work/keys" \
  --s3timer "$work/bin/s3timer-one-marked" >"$work/stopped.out" 2>&1 &
launcher=$!
# The client's own shell: its command line, and a parent that is not one of its subshells.
is_client_1() {
  tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "s3timer-client --index 1 --out $work/stopped "
}
wrapper=
for _ in $(seq 600); do
  # Its first timed call has ended: s3timer is well inside its run.
  if [[ -z $wrapper && -f $work/stopped/run-0001.csv && $(wc -l <"$work/stopped/run-0001.csv") -ge 3 ]]; then
    for cmdline in /proc/[0-9]*/cmdline; do
      pid=${cmdline#/proc/}
      pid=${pid%/cmdline}
      if is_client_1 "$pid" && ! is_client_1 "$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)"; then
        wrapper=$pid
      fi
    done
    [[ -n $wrapper ]] && kill -TERM "$wrapper"
  fi
  if [[ -n $wrapper ]] && ! kill -0 "$wrapper" 2>/dev/null; then break; fi
  sleep 0.05
done
[[ -n $wrapper ]] || fail "client 1 never ran: $(cat "$work/stopped.out")"
! kill -0 "$wrapper" 2>/dev/null || fail "client 1 did not end on TERM"
# Looked for at once: the other clients still run, and so would an s3timer left behind.
check_no_process_of "$marked"
wait "$launcher" && fail "s3timer-fleet succeeded with a stopped client"
check_record "$work/stopped/run-0001.client" 1 143 4
for i in 0 2 3; do
  name=$work/stopped/$(printf 'run-%04d' "$i")
  [[ $(wc -l <"$name.csv") -eq 501 ]] || fail "$name.csv is not complete: $(cat "$name.err")"
  check_record "$name.client" "$i" 0 4
  check_window "$name.client"
done
report=$("$build/s3timer-report" --merge "$work/stopped"/run-*.csv) || fail "the report failed"
grep -qF "3 of 4 clients complete (stopped early: $work/stopped/run-0001.csv)" <<<"$(tr '\n' ' ' <<<"$report" | tr -s ' ')" ||
  fail "the stopped client is not named: $report"
echo "PASS"
