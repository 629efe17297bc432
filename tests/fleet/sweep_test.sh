#!/usr/bin/env bash
# s3timer-fleet's sweeps and its folders, against a gateway of the test's own: a sweep of sizes
# and repeats in its interleaved order, two fleets started into one folder at once, a rerun into
# a used folder, and a fleet stopped by TERM halfway.
#
#   tests/fleet/sweep_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'stop_gateway; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"
launch_gateway

# The launcher finds the client and the report beside it, as when installed.
bin=$work/bin
mkdir -p "$bin"
cp "$root/fleet/s3timer-client" "$root/fleet/s3timer-fleet" "$build/s3timer-report" "$bin/"
use_gateway

# A fleet of one is reported as the one run it is.
check_fleet() {
  local dir=$1 n=$2
  if ((n > 1)); then
    check_complete_fleet "$dir" "$n"
    grep -qF "$n clients: $((n * 500)) calls, all $n clients complete" "$dir/report.txt" ||
      fail "$dir has no report of its own: $(cat "$dir/report.txt")"
    return
  fi
  [[ $(wc -l <"$dir/run-0000.csv") -eq 501 && ! -s $dir/run-0000.err && ! -e $dir/run-0001.csv ]] ||
    fail "$dir is not one complete client: $(ls "$dir")"
  check_record "$dir/run-0000.client" 0 0 1
  grep -qF "500 calls, complete" "$dir/report.txt" || fail "$dir has no report of its own"
}

echo "== a sweep of 1 and 2 clients, twice"
status=0
"$bin/s3timer-fleet" --clients 2,1 --repeat 2 --out "$work/sweep" --keys "$work/keys" \
  --s3timer "$build/s3timer" >"$work/sweep.out" 2>"$work/sweep.err" || status=$?
# Ascending, then descending: the order is kept beside the fleets.
order=$'1 1 clients-0001-repeat-1\n2 1 clients-0002-repeat-1\n2 2 clients-0002-repeat-2\n1 2 clients-0001-repeat-2'
[[ $(cat "$work/sweep/order.txt") == "$order" ]] ||
  fail "the sweep's order is not kept: $(cat "$work/sweep/order.txt" "$work/sweep.err")"
[[ $(cd "$work/sweep" && echo */) == "clients-0001-repeat-1/ clients-0001-repeat-2/ clients-0002-repeat-1/ clients-0002-repeat-2/" ]] ||
  fail "not one folder per size and repeat: $(ls "$work/sweep")"
previous=0
fleets=
while read -r size _ folder; do
  check_fleet "$work/sweep/$folder" "$size"
  # One name for a fleet's clients, another for each fleet; and each fleet after the one before.
  names=$(for f in "$work/sweep/$folder"/run-*.client; do record_field "$f" fleet; done | sort -u)
  [[ $names != *$'\n'* && " $fleets " != *" $names "* ]] || fail "$folder's fleet name is not its own: $names ($fleets)"
  fleets="$fleets $names"
  start=$(record_field "$work/sweep/$folder/run-0000.client" start)
  awk -v a="$previous" -v b="$start" 'BEGIN { exit !(b > a) }' || fail "$folder did not run in its place of the order"
  previous=$(record_field "$work/sweep/$folder/run-0000.client" end)
done <"$work/sweep/order.txt"
grep -qF "in this order (kept in $work/sweep/order.txt): 1 2 2 1" "$work/sweep.err" ||
  fail "the order is not told: $(cat "$work/sweep.err")"
((status == 0)) || fail "the sweep ended with $status: $(cat "$work/sweep.err")"
[[ -s $work/sweep/report.txt ]] || fail "the sweep wrote no report"
cmp -s "$work/sweep.out" "$work/sweep/report.txt" ||
  fail "the sweep's report is not the one printed: $(cat "$work/sweep.out")"

echo "== two fleets started into one folder at once"
"$bin/s3timer-fleet" -n 2 --out "$work/shared" --keys "$work/keys" --s3timer "$build/s3timer" \
  >"$work/two.out" 2>"$work/two.err" &
two=$!
"$bin/s3timer-fleet" -n 3 --out "$work/shared" --keys "$work/keys" --s3timer "$build/s3timer" \
  >"$work/three.out" 2>"$work/three.err" &
three=$!
two_status=0
three_status=0
wait "$two" || two_status=$?
wait "$three" || three_status=$?
# Either may win the folder; the other is refused before any client of its starts.
if ((two_status == 0)); then won=2 lost=three; else won=3 lost=two; fi
[[ "$two_status $three_status" == @(0 125|125 0) ]] ||
  fail "not one fleet refused and one complete: $two_status $three_status: $(cat "$work/two.err" "$work/three.err")"
[[ ! -s $work/$lost.out ]] || fail "the refused fleet printed a report: $(cat "$work/$lost.out")"
grep -qE "holds a fleet or a sweep already|taken by another launcher" "$work/$lost.err" ||
  fail "the refusal does not say why: $(cat "$work/$lost.err")"
grep -qF "clients ended" "$work/$lost.err" && fail "the refused fleet started clients: $(cat "$work/$lost.err")"
check_fleet "$work/shared" "$won"

echo "== a rerun into a used folder"
# case | folder | what the refusal names | command
while IFS='|' read -r case folder names options; do
  cp -a "$work/$folder" "$work/before"
  rerun_status=0
  # shellcheck disable=SC2086 # the options' words
  "$bin/s3timer-fleet" $options --out "$work/$folder" --keys "$work/keys" --s3timer "$build/s3timer" \
    >"$work/rerun.out" 2>"$work/rerun.err" || rerun_status=$?
  ((rerun_status == 125)) || fail "$case: ended with $rerun_status, not 125: $(cat "$work/rerun.err")"
  [[ ! -s $work/rerun.out ]] || fail "$case: a report was printed: $(cat "$work/rerun.out")"
  grep -qF "$work/$folder/$names is there" "$work/rerun.err" || fail "$case: $(cat "$work/rerun.err")"
  diff -r "$work/before" "$work/$folder" >/dev/null || fail "$case: the folder was changed"
  rm -rf "$work/before"
done <<'ROWS'
a fleet into a fleet's folder|shared|run-0000.csv|-n 2
a sweep into a fleet's folder|shared|run-0000.csv|--clients 1
a sweep into a sweep's folder|sweep|order.txt|--clients 1,2
a fleet into one fleet of a sweep|sweep/clients-0002-repeat-1|run-0000.csv|-n 2
ROWS

echo "== TERM to the launcher halfway"
# Each client has measured all its calls and then goes on running, so that TERM finds every one
# still at work.
cat >"$bin/s3timer-lingers" <<EOS
#!/bin/sh
"$build/s3timer" || exit
exec sleep 60
EOS
chmod +x "$bin/s3timer-lingers"
"$bin/s3timer-fleet" -n 2 --out "$work/stopped" --keys "$work/keys" --s3timer "$bin/s3timer-lingers" \
  >"$work/stopped.out" 2>"$work/stopped.err" &
stopped=$!
for _ in $(seq 600); do
  [[ $(cat "$work/stopped"/run-*.csv 2>/dev/null | wc -l) -eq 1002 ]] && break
  sleep 0.1
done
kill -TERM "$stopped"
stopped_status=0
wait "$stopped" || stopped_status=$?
((stopped_status == 143)) || fail "the launcher did not end by TERM: $stopped_status: $(cat "$work/stopped.err")"
# How the report counts clients that measured all and were then stopped is the report's affair.
for text in "Interrupted by SIGTERM" "2 clients: "; do
  cat "$work/stopped.out" "$work/stopped/report.txt" | grep -cF "$text" | grep -qx 2 ||
    fail "no \"$text\" in the report: $(cat "$work/stopped.out" "$work/stopped.err")"
done
for i in 0 1; do check_record "$work/stopped/run-000$i.client" "$i" 143 2; done
echo "PASS"
