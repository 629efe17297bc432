# shellcheck shell=bash disable=SC2154
# Shared by the fleet tests: a throw-away gateway of their own, the run buckets it holds, and the
# checks of a fleet's results. Sourced by bash scripts that set `root` (the source tree) and
# `work` (their temporary folder).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts the gateway in the background, so that a test can make ready what else it needs
# meanwhile; use_gateway waits for it.
launch_gateway() {
  bash "$root/scripts/rgw.sh" start "$work/gateway" >"$work/gateway.log" 2>&1 &
  gateway_starting=$!
}

start_gateway() {
  launch_gateway
  use_gateway
}

use_gateway() {
  wait "$gateway_starting" || fail "the gateway did not start: $(tail -n 5 "$work/gateway.log")"
  # shellcheck disable=SC1091
  . "$work/gateway/env"
  export ENDPOINT
  printf 'AWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=%s\n' "$AWS_ACCESS_KEY_ID" \
    "$AWS_SECRET_ACCESS_KEY" >"$work/keys"
  printf 'AWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=wrong\n' "$AWS_ACCESS_KEY_ID" >"$work/bad-keys"
  chmod 600 "$work/keys" "$work/bad-keys"
  # The clients take the keys from the file alone.
  secret=$AWS_SECRET_ACCESS_KEY
  access_key=$AWS_ACCESS_KEY_ID
  unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY
}

stop_gateway() {
  # A start still under way ends first, or its daemons would outlive the test.
  if [[ -n ${gateway_starting:-} ]]; then wait "$gateway_starting" 2>/dev/null || true; fi
  [[ -f $work/gateway/env ]] && bash "$root/scripts/rgw.sh" stop "$work/gateway" >/dev/null 2>&1
  return 0
}

# No run bucket is left on the gateway.
check_no_buckets() {
  local answer names
  answer=$(curl -sS --fail --aws-sigv4 "aws:amz:us-east-1:s3" --user "$access_key:$secret" \
    -H "x-amz-content-sha256: $(sha256sum </dev/null | cut -d' ' -f1)" "http://$ENDPOINT/") ||
    fail "cannot list the gateway's buckets"
  [[ $answer == *"<ListAllMyBucketsResult"* ]] || fail "not a list of buckets: $answer"
  names=$(grep -o '<Name>[^<]*</Name>' <<<"$answer" | sed 's/<[^>]*>//g') || true
  [[ -z $names ]] || fail "buckets were left behind: $names"
}

# A field of a client's record, by the name its header gives it, as the report reads it.
record_field() {
  awk -F, -v want="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == want) at = i; next }
    NR == 2 && at { print $at; found = 1 } END { exit !found }' "$1"
}

# A client's record says index I and exit status S, and names a fleet of N (a fleet of no name
# and size where N is empty).
check_record() {
  local file=$1 index=$2 status=$3 n=$4 fleet
  fleet=$(record_field "$file" fleet)
  [[ $(record_field "$file" index) == "$index" && $(record_field "$file" exit) == "$status" &&
    $(record_field "$file" clients) == "$n" && (-n $fleet || -z $n) ]] ||
    fail "$file does not say client $index of $n, exit $status: $(cat "$file")"
}

# A client's record gives the times its first and last rows arrived, in order within its start
# and end.
check_window() {
  local file=$1 start end first last
  start=$(record_field "$file" start) end=$(record_field "$file" end)
  first=$(record_field "$file" first_row) last=$(record_field "$file" last_row)
  [[ -n $first && -n $last ]] || fail "$file gives no time for its first and last rows: $(cat "$file")"
  awk -v s="$start" -v f="$first" -v l="$last" -v e="$end" 'BEGIN { exit !(s <= f && f <= l && l <= e) }' ||
    fail "$file: its rows do not lie in order within its start and end: $(cat "$file")"
}

# No process runs the program at the given path (a name of the test's own, so that no other
# test's s3timer is taken for it); else the ones left are named.
check_no_process_of() {
  local marker=$1 left=() cmdline pid program
  for cmdline in /proc/[0-9]*/cmdline; do
    pid=${cmdline#/proc/}
    pid=${pid%/cmdline}
    program=
    IFS= read -r -d '' program 2>/dev/null <"$cmdline" || true
    if [[ $program == "$marker" ]]; then left+=("$pid"); fi
  done
  ((${#left[@]} == 0)) || fail "processes of $marker outlived their client: ${left[*]}"
}

# Every client of a fleet of N in DIR measured all its calls (their records say a fleet of SIZE,
# N where not given), and the report pools them all and shows how they ran side by side.
check_complete_fleet() {
  local dir=$1 n=$2 size=${3-$2} i
  for ((i = 0; i < n; i++)); do
    local name
    name=$(printf 'run-%04d' "$i")
    [[ $(wc -l <"$dir/$name.csv") -eq 501 ]] || fail "$dir/$name.csv is not complete: $(cat "$dir/$name.err")"
    check_record "$dir/$name.client" "$i" 0 "$size"
    check_window "$dir/$name.client"
    [[ ! -s $dir/$name.err ]] || fail "$dir/$name.err is not empty"
  done
  local files=("$dir"/run-*.csv)
  [[ ${#files[@]} -eq $n ]] || fail "${#files[@]} clients in $dir, not $n"
  local report
  report=$("$build/s3timer-report" --merge "$dir"/run-*.csv) || fail "the report failed"
  grep -qF "$n clients: $((n * 500)) calls, all $n clients complete" <<<"$report" ||
    fail "the report does not pool $n complete clients: $report"
  grep -qF "Between clients" <<<"$report" || fail "no table between clients: $report"
  grep -q "all $n clients ran at once for" <<<"$(tr '\n' ' ' <<<"$report")" ||
    fail "no wall clock from the records: $report"
  check_no_buckets
}

# One client of four failed: the report counts three and names the fourth.
check_one_failed() {
  local dir=$1 bad=$2 report
  report=$("$build/s3timer-report" --merge "$dir"/run-*.csv) || fail "the report failed"
  grep -qF "1500 of the 2000 calls, 3 of 4 clients complete (stopped early: $dir/run-$(printf %04d "$bad").csv)" \
    <<<"$(tr '\n' ' ' <<<"$report" | tr -s ' ')" || fail "the failed client is not named: $report"
  check_record "$dir/run-$(printf %04d "$bad").client" "$bad" 1 4
  grep -q "signature" "$dir/run-$(printf %04d "$bad").err" || fail "no fatal line in the .err file"
  check_no_buckets
}
