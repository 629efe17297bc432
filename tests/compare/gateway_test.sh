#!/usr/bin/env bash
# s3timer-ab against a gateway of the test's own: side A straight to it, side B through a relay
# that holds every request 20 ms, a slowdown that three runs a side must find on every operation
# (tests/corpus/ shows it 5-17 times the median, beyond the spread between runs everywhere).
#
#   tests/compare/gateway_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
relay_pid=
cleanup() {
  if [[ -n $relay_pid ]]; then kill -TERM "$relay_pid" 2>/dev/null || true; fi
  stop_gateway
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=../fleet/lib.sh disable=SC2154
. "$root/tests/fleet/lib.sh"
start_gateway

# The installed layout: the script, s3timer and the report side by side.
bin=$work/bin
mkdir -p "$bin"
cp "$root/compare/s3timer-ab" "$build/s3timer" "$build/s3timer-report" "$bin/"

"$build/tests/delay_relay" 0 127.0.0.1 "${ENDPOINT##*:}" 20000 >"$work/relay.out" &
relay_pid=$!
for ((i = 0; i < 100; i++)); do
  [[ -s $work/relay.out ]] && break
  sleep 0.05
done
relay_port=$(head -n 1 "$work/relay.out")
[[ $relay_port =~ ^[0-9]+$ ]] || fail "the relay did not start"

side() {
  printf 'ENDPOINT=%s\nAWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=%s\n' "$1" "$access_key" \
    "$secret" >"$2"
  chmod 600 "$2"
}
side "$ENDPOINT" "$work/plain.env"
side "127.0.0.1:$relay_port" "$work/delayed.env"

# Every run in DIR is complete, in order.tsv's order, A B B A A B ..., and nothing else is.
check_runs() {
  local dir=$1 expected=$2 rows
  rows=$(tail -n +2 "$dir/order.tsv" | cut -f 1,2,3,6 | paste -sd' ')
  [[ $rows == "$expected" ]] || fail "$dir/order.tsv: $rows, not $expected: $(cat "$dir"/*.err)"
  local csv
  for csv in "$dir"/[ab]-*.csv; do
    [[ $(wc -l <"$csv") -eq 501 ]] || fail "$csv is not complete: $(cat "${csv%.csv}.err")"
  done
}
six=$'1\ta\ta-01.csv\t0 2\tb\tb-01.csv\t0 3\tb\tb-02.csv\t0 4\ta\ta-02.csv\t0 5\ta\ta-03.csv\t0 6\tb\tb-03.csv\t0'
judged_slower_everywhere() {
  local line
  line=$(grep '^s3timer-report: judged slower: ' "$1") || fail "nothing judged slower: $(cat "$1")"
  for op in listbuckets putobject listobjects getobject removeobject; do
    [[ $line == *"$op slower"* ]] || fail "$op is not judged slower: $line"
  done
}

echo "== three runs a side, the delayed side slower"
status=0
"$bin/s3timer-ab" --runs 3 --out "$work/runs" "$work/plain.env" "$work/delayed.env" \
  -- --fail-on-slower >"$work/runs.out" 2>"$work/runs.err" || status=$?
((status == 3)) || fail "exit status $status, not 3: $(cat "$work/runs.err")"
check_runs "$work/runs" "$six"
judged_slower_everywhere "$work/runs.err"
grep -q 'Baseline, 3 runs' "$work/runs.out" || fail "no comparison printed: $(cat "$work/runs.out")"
cmp -s "$work/runs.out" "$work/runs/report.txt" || fail "report.txt is not what was printed"
check_no_buckets

echo "== the same folder again: refused, nothing overwritten"
sums=$(cd "$work/runs" && sha256sum -- *)
status=0
"$bin/s3timer-ab" --runs 1 --out "$work/runs" "$work/plain.env" "$work/plain.env" \
  >"$work/again.out" 2>&1 || status=$?
((status == 125)) || fail "exit status $status, not 125: $(cat "$work/again.out")"
grep -q 'holds runs already' "$work/again.out" || fail "$(cat "$work/again.out")"
[[ $(cd "$work/runs" && sha256sum -- *) == "$sums" ]] || fail "the runs were changed"

echo "== until decided: the delayed side stops at three a side"
status=0
"$bin/s3timer-ab" --until-decided --max-runs 5 --out "$work/until" "$work/plain.env" \
  "$work/delayed.env" >"$work/until.out" 2>"$work/until.err" || status=$?
((status == 0)) || fail "exit status $status, not 0: $(cat "$work/until.err")"
check_runs "$work/until" "$six"
grep -qF 's3timer-ab: decided at 3 runs a side' "$work/until.err" || fail "$(cat "$work/until.err")"
judged_slower_everywhere "$work/until.err"
# The look was judged at the budget for three looks.
grep -qF 's3timer-ab: looks at 3 to 5 runs a side, each at the budget 1.66667 %' "$work/until.err" ||
  fail "$(cat "$work/until.err")"
grep -q 'hold at 98.3 % together' <(tr '\n' ' ' <"$work/until.out" | tr -s ' ') ||
  fail "the look was not judged at 5/3 %: $(cat "$work/until.out")"

echo "== until decided: one configuration on both sides goes to five a side, undecided"
# Runs of one store are called different now and then (at most 5 % of the time per operation
# over all looks); a live gateway would make this row fail that often for no fault. So the runs
# are ten recorded ones of one store (tests/corpus/), replayed in turn by a stand-in s3timer: the
# loop, its looks and its end are what this row holds, on input whose answer is fixed.
replay=$work/replay
mkdir -p "$replay"
: >"$work/replayed"
cat >"$replay/s3timer" <<EOS
#!/bin/sh
n=\$(wc -l <"$work/replayed")
echo x >>"$work/replayed"
set -- $(printf '%s ' "$root"/tests/corpus/runs/{01,03,05,07,09,11,13,15,17,19}-quiet-plain.csv)
shift "\$n"
exec cat "\$1"
EOS
chmod +x "$replay/s3timer"
status=0
"$bin/s3timer-ab" --until-decided --max-runs 5 --out "$work/same" --s3timer "$replay/s3timer" \
  "$work/plain.env" "$work/plain.env" >"$work/same.out" 2>"$work/same.err" || status=$?
((status == 4)) || fail "exit status $status, not 4: $(cat "$work/same.err")"
check_runs "$work/same" "$six"$' 7\tb\tb-04.csv\t0 8\ta\ta-04.csv\t0 9\ta\ta-05.csv\t0 10\tb\tb-05.csv\t0'
grep -qF 's3timer-ab: undecided at 5 runs a side, the most --max-runs allows' "$work/same.err" ||
  fail "$(cat "$work/same.err")"
! grep -q 'judged slower' "$work/same.err" || fail "a false alarm: $(cat "$work/same.err")"
[[ -f $work/same/look-03.txt && -f $work/same/look-04.txt && -f $work/same/look-05.txt ]] ||
  fail "not every look was kept: $(ls "$work/same")"
cmp -s "$work/same.out" "$work/same/report.txt" || fail "report.txt is not the last look printed"

echo "== a run that fails stops the sequence"
printf 'ENDPOINT=%s\nAWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=wrong\n' "$ENDPOINT" \
  "$access_key" >"$work/wrong.env"
chmod 600 "$work/wrong.env"
status=0
"$bin/s3timer-ab" --runs 3 --out "$work/failed" "$work/plain.env" "$work/wrong.env" \
  >"$work/failed.out" 2>"$work/failed.err" || status=$?
((status == 1)) || fail "exit status $status, not s3timer's 1: $(cat "$work/failed.err")"
grep -q '^s3timer-ab: run 2 (b-01.csv) failed with status 1: .*[Ss]ignature' \
  "$work/failed.err" || fail "the fatal line is not named: $(cat "$work/failed.err")"
rows=$(tail -n +2 "$work/failed/order.tsv" | cut -f 1,2,6 | paste -sd' ')
[[ $rows == $'1\ta\t0 2\tb\t1' ]] || fail "order.tsv: $rows"
[[ $(wc -l <"$work/failed/a-01.csv") -eq 501 ]] || fail "the run before the failed one is lost"
[[ ! -e $work/failed/b-02.csv ]] || fail "the sequence went on after a failed run"
check_no_buckets
echo "PASS"
