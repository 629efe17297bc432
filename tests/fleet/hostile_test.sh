#!/usr/bin/env bash
# The fleet scripts against hostile input, with no store: s3timer is a stub that notes the
# environment it was given and prints a recorded run, and every helper the scripts run (sleep,
# date, awk, ls, ...) is a stub on PATH that notes its own environment before it runs the real
# one. Each row runs with other keys in the environment, as a careless job would have them, and
# every row is held to the same rules besides its own: no key of the keys file shows in any
# output or file, no key reaches a helper, and nothing written carries a control byte.
#
#   tests/fleet/hostile_test.sh BUILD_DIR
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
# shellcheck source=lib.sh
. "$root/tests/fleet/lib.sh"

# The installed layout: the client, the launcher, the report and s3timer side by side. The
# report, which reads s3timer's rows for the client, notes its environment as the helpers do.
bin=$work/bin
mkdir -p "$bin" "$work/helpers" "$work/report"
cp "$root/fleet/s3timer-client" "$root/fleet/s3timer-fleet" "$root/fleet/s3timer.sbatch" "$bin/"
cp "$build/s3timer-report" "$work/report/"
run_file=$root/tests/corpus/runs/01-quiet-plain.csv
tr=$(type -P tr)
cat >"$bin/s3timer" <<EOS
#!/bin/sh
"$tr" '\0' '\n' </proc/\$\$/environ >"\$S3TIMER_ENV_DIR/\$\$"
case \${STUB_RUN:-} in
  bad) printf 'not a run\n' ;;
  *) "$(type -P cat)" "$run_file" ;;
esac
EOS
# Helpers note their environment and arguments; uname says the host name a row gives; sleep
# does not sleep (when the clients start is not what these rows are about); ls, once a row asks,
# puts another file in the keys file's place right after it has looked.
for name in sleep date awk tail dirname tee uname od ls id mkdir sed cat stat readlink mv; do
  real=$(type -P "$name") || continue
  cat >"$work/helpers/$name" <<EOS
#!/bin/sh
{ printf '== %s %s\n' "$name" "\$*"; "$tr" '\0' '\n' </proc/\$\$/environ; } >>"\$HELPER_LOG"
case $name in
  uname) if [ -n "\${STUB_HOST+set}" ]; then printf '%s\n' "\$STUB_HOST"; exit 0; fi ;;
  sleep) exit 0 ;;
  ls)
    "$real" "\$@"
    status=\$?
    if [ -n "\${SWAP_KEYS:-}" ] && [ -f "\$SWAP_KEYS.swap" ]; then "$(type -P mv)" "\$SWAP_KEYS.swap" "\$SWAP_KEYS"; fi
    exit \$status
    ;;
esac
exec "$real" "\$@"
EOS
done
# srun as far as the batch script needs it: the command once per task, SLURM_PROCID set.
cat >"$work/helpers/srun" <<'EOS'
#!/bin/sh
while [ $# -gt 0 ]; do case $1 in --*) shift ;; *) break ;; esac; done
pids=
i=0
while [ "$i" -lt 2 ]; do
  SLURM_PROCID=$i "$@" &
  pids="$pids $!"
  i=$((i + 1))
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
exit "$status"
EOS
cat >"$bin/s3timer-report" <<EOS
#!/bin/sh
{ printf '== s3timer-report %s\n' "\$*"; "$tr" '\0' '\n' </proc/\$\$/environ; } >>"\$HELPER_LOG"
exec "$work/report/s3timer-report" "\$@"
EOS
chmod +x "$bin"/* "$work/helpers"/*

good_keys='AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tGOOD\n'
failures=0
row_fail() {
  echo "FAIL: $case: $*" >&2
  row_failed=1
}

# Runs one row in a folder of its own: $dir/keys (with the given content, mode and folder
# mode, unless the keys are -), $dir/out for the results; then checks what every row must hold.
# The text a row is judged on goes to $haystack, beside the folder.
run_row() {
  local keys=$1 mode=$2 folder_mode=$3 env=$4 expected_exit=$5 expected_text=$6
  shift 6
  dir=$work/rows/$((++row_number))
  haystack=$dir.haystack
  mkdir -p "$dir/keydir" "$dir/s3timer-env" "$dir/cwd" "$dir/out"
  local -a assignments=(
    "PATH=$work/helpers:$bin:$PATH" "HELPER_LOG=$dir/helpers.log" "S3TIMER_ENV_DIR=$dir/s3timer-env"
    SLURM_JOB_ID=7 AWS_ACCESS_KEY_ID=AKIDENVIRON AWS_SECRET_ACCESS_KEY=ENVIRONSECRET
    AWS_SESSION_TOKEN=ENVIRONTOKEN)
  keyfile=$dir/keydir/keys
  if [[ $keys != - ]]; then
    printf '%b' "$keys" >"$keyfile"
    chmod "$mode" "$keyfile"
    chmod "$folder_mode" "$dir/keydir"
  fi
  case $env in
    -) ;;
    SWAP)
      printf 'AWS_ACCESS_KEY_ID=AKIDSWAPPED\nAWS_SECRET_ACCESS_KEY=s3cr3tSWAPPED\n' >"$keyfile.swap"
      chmod 600 "$keyfile.swap"
      assignments+=("SWAP_KEYS=$keyfile")
      ;;
    *)
      local -a given
      IFS=';' read -ra given <<<"$env"
      for word in "${given[@]}"; do assignments+=("$(printf '%b' "$word")"); done
      ;;
  esac
  local -a args=()
  local word
  for word in "$@"; do
    case $word in
      @keys) args+=(--keys "$keyfile") ;;
      @keyfile) args+=("$keyfile") ;;
      @out) args+=("$dir/out") ;;
      @ms) args+=("$(($(date +%s) * 1000 + 5000))") ;;
      *) args+=("$word") ;;
    esac
  done
  local status=0 row_failed=0
  (cd "$dir/cwd" && env "${assignments[@]}" "${args[@]}" >"$dir/stdout" 2>"$dir/stderr") || status=$?

  {
    cat "$dir/stdout" "$dir/stderr" "$dir"/out/*.txt "$dir"/cwd/*/*.txt
    # What s3timer was given, the keys in a fixed order and any control byte made visible.
    local got=nothing
    if compgen -G "$dir/s3timer-env/*" >/dev/null; then
      got=$(cat "$dir"/s3timer-env/* | { grep -E '^AWS_(ACCESS_KEY_ID|SECRET_ACCESS_KEY|SESSION_TOKEN)=' || true; } | LC_ALL=C sort -u | cat -v |
        paste -sd' ')
    fi
    printf 's3timer got: %s;\n' "$got"
    cat /dev/null "$dir"/out/*.client "$dir"/cwd/*/*.client
  } >"$haystack"

  [[ $expected_exit == "!0" && $status -ne 0 || $status == "$expected_exit" ]] ||
    row_fail "exit status $status, not $expected_exit: $(head -c 600 "$dir/stderr")"
  grep -qF -- "$expected_text" "$haystack" ||
    row_fail "no \"$expected_text\" in: $(head -c 600 "$haystack")"
  # The keys file's keys are in no output and no file (the environment s3timer was given aside),
  # and no key at all is in a helper's environment.
  local leaks
  leaks=$(grep -rlE 'AKIDHOSTILE|AKIDSWAPPED|s3cr3t' "$dir" --exclude-dir=s3timer-env --exclude-dir=keydir) &&
    row_fail "a key of the keys file is in $leaks"
  leaks=$(grep -E 'AKID|s3cr3t|ENVIRON' "$dir/helpers.log" 2>/dev/null | sort -u) &&
    row_fail "a helper was given $leaks"
  # The FIFO and the reader's times go once the run is over.
  leaks=$(compgen -G "$dir/out/*.fifo" || compgen -G "$dir/out/*.times") && row_fail "left behind: $leaks"
  leaks=$(cat "$dir/stderr" "$dir"/out/*.err "$dir"/out/*.client | tr -d '\n' |
    LC_ALL=C grep -c '[[:cntrl:]]') && row_fail "control bytes written: $(cat -v "$dir/stderr")"
  failures=$((failures + row_failed))
}
row_number=0

echo "== the client and its keys file"
# case | keys file (printf %b; - for no --keys) | mode | folder mode | environment (;-separated
#   assignments) | exit |
#   expected text (in the output, what s3timer got, or the record) | arguments after --index 2
while IFS='|' read -r case keys mode folder env exit text args; do
  [[ -z $case || $case == '#'* ]] && continue
  # shellcheck disable=SC2086
  run_row "$keys" "$mode" "$folder" "$env" "$exit" "$text" \
    s3timer-client --index 2 --out @out $args </dev/null
done <<'ROWS'
a secret after a colon|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY: s3cr3tCOLON\n|600|700|-|125|line 2: write AWS_SECRET_ACCESS_KEY=value|@keys
a bare secret on a line|AWS_ACCESS_KEY_ID=AKIDHOSTILE\ns3cr3tBARE\n|600|700|-|125|line 2 is not AWS_ACCESS_KEY_ID=... nor AWS_SECRET_ACCESS_KEY=...|@keys
a name with control bytes|AWS_\033[2J=s3cr3tCTL\n|600|700|-|125|line 1 is not AWS_ACCESS_KEY_ID=|@keys
spaces around =|AWS_ACCESS_KEY_ID = AKIDHOSTILE\n|600|700|-|125|line 1: write AWS_ACCESS_KEY_ID=value|@keys
export before the name|export AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tEXP\n|600|700|-|125|line 1: write AWS_ACCESS_KEY_ID=value, without export|@keys
a key given twice|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tONE\nAWS_SECRET_ACCESS_KEY=s3cr3tTWO\n|600|700|-|125|line 3 gives AWS_SECRET_ACCESS_KEY a second time|@keys
unmatched quotes|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY="s3cr3tQUOTE\n|600|700|-|125|line 2: the value of AWS_SECRET_ACCESS_KEY has unmatched quotes|@keys
a session token|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tTMP\nAWS_SESSION_TOKEN=s3cr3tTOKEN\n|600|700|-|125|line 3: s3timer signs with long-term keys only|@keys
an empty file||600|700|-|125|gives no AWS_ACCESS_KEY_ID|@keys
the access key alone|AWS_ACCESS_KEY_ID=AKIDHOSTILE\n|600|700|-|125|gives no AWS_SECRET_ACCESS_KEY|@keys
mode 400|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tFOUR\n|400|700|-|0|s3timer got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3tFOUR;|@keys
CRLF lines|# written on Windows\r\nAWS_ACCESS_KEY_ID=AKIDHOSTILE\r\nAWS_SECRET_ACCESS_KEY=s3cr3tCRLF\r\n|600|700|-|0|s3timer got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3tCRLF;|@keys
quoted values|AWS_ACCESS_KEY_ID="AKIDHOSTILE"\nAWS_SECRET_ACCESS_KEY='s3cr3t"Q'\n|600|700|-|0|s3timer got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3t"Q;|@keys
a folder others may write to|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tOPEN\n|600|777|-|125|lies in a folder that others may write to|@keys
the file swapped after it was judged|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tORIGINAL\n|600|700|SWAP|0|s3timer got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3tORIGINAL;|@keys
an index beyond the file names|-|-|-|-|125|the client index is not a number from 0 to 999999999|--index 99999999999999999999
a start in milliseconds|-|-|-|-|125|looks like milliseconds|--start-at @ms
a host name that is not one|-|-|-|STUB_HOST=no de,x\nforged|0|2,no\x20de\x2cx\x0aforged,|
an empty host name|-|-|-|STUB_HOST=|0|2,-,|
a results folder not made yet|-|-|-|-|0|index,host,start,end,exit|--out results
a host given|-|-|-|-|0|2,no\x2cde,|--host no,de
Open MPI's job and its size|-|-|-|SLURM_JOB_ID=;OMPI_COMM_WORLD_SIZE=16;PMIX_NAMESPACE=prterun-node 1@7|0|,ompi-prterun-node_1_7,16,|
ROWS

echo "== the launcher and the batch script"
# case | environment | exit | expected text (in the output or report.txt) | command
while IFS='|' read -r case env exit text command; do
  [[ -z $case || $case == '#'* ]] && continue
  # shellcheck disable=SC2086
  run_row "$good_keys" 600 700 "$env" "$exit" "$text" $command </dev/null
done <<'ROWS'
an --out that looks like an option|-|0|: 1000 calls, all 2 clients complete|s3timer-fleet -n 2 @keys --out -x
-n with a leading zero|-|0|8 of 8 clients ended with status 0|s3timer-fleet -n 08 @keys --out @out
-n beyond the shell's numbers|-|125|-n needs a number of clients from 1 to 1000|s3timer-fleet -n 99999999999999999999 @keys --out @out
the report fails|STUB_RUN=bad|1|s3timer-fleet: s3timer-report failed|s3timer-fleet -n 2 @keys --out @out
a results folder that looks like an option|-|0|: 1000 calls, all 2 clients complete|s3timer.sbatch @keyfile -x
the report fails under Slurm|STUB_RUN=bad|!0|s3timer.sbatch: s3timer-report failed|s3timer.sbatch @keyfile @out
ROWS
((failures == 0)) || fail "$failures of $row_number rows failed"
echo "PASS"
