#!/usr/bin/env bash
# s3timer-ab against hostile settings files, with no store: s3timer is a stub that notes the
# environment and the command line it was given and prints a recorded run, and every helper the
# script runs (date, awk, ls, the report, ...) is a stub on PATH that notes its own environment
# and arguments before it runs the real one. Each row runs with settings of the caller's own in
# the environment, as a careless shell would have them, and every row is held to the same rules
# besides its own: no value of a settings file shows in any output or file, none reaches a
# helper or any command line, and each side's s3timer gets its own side's settings and nothing
# of the other side's or the caller's.
#
#   tests/compare/hostile_test.sh BUILD_DIR
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' TERM INT HUP
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

bin=$work/bin
mkdir -p "$bin" "$work/helpers"
cp "$root/compare/s3timer-ab" "$bin/"
run_file=$root/tests/corpus/runs/01-quiet-plain.csv
tr=$(type -P tr)
readlink=$(type -P readlink)
basename=$(type -P basename)
# The side and run a stub serves show in where its samples go (a-01.csv, ...).
cat >"$bin/s3timer" <<EOS
#!/bin/sh
run=\$("$basename" "\$("$readlink" /proc/\$\$/fd/1)" .csv)
"$tr" '\0' '\n' </proc/\$\$/environ >"\$S3TIMER_ENV_DIR/\$run"
"$tr" '\0' ' ' </proc/\$\$/cmdline >"\$S3TIMER_CMDLINE_DIR/\$run"
exec "$(type -P cat)" "$run_file"
EOS
for name in date awk tail dirname ls id mkdir cat tr grep; do
  real=$(type -P "$name") || continue
  cat >"$work/helpers/$name" <<EOS
#!/bin/sh
{ printf '== %s %s\n' "$name" "\$*"; "$tr" '\0' '\n' </proc/\$\$/environ; } >>"\$HELPER_LOG"
exec "$real" "\$@"
EOS
done
cat >"$bin/s3timer-report" <<EOS
#!/bin/sh
{ printf '== s3timer-report %s\n' "\$*"; "$tr" '\0' '\n' </proc/\$\$/environ; } >>"\$HELPER_LOG"
exec "$build/s3timer-report" "\$@"
EOS
chmod +x "$bin"/* "$work/helpers"/*

good_b='ENDPOINT=127.0.0.1:9\nAWS_ACCESS_KEY_ID=AKIDBSIDE\nAWS_SECRET_ACCESS_KEY=s3cr3tBSIDE\n'
failures=0
row_number=0
row_fail() {
  echo "FAIL: $case: $*" >&2
  row_failed=1
}

# What the s3timer of one run was given: the settings, sorted, control bytes made visible.
settings_of() {
  local file=$1
  [[ -f $file ]] || {
    printf 'nothing'
    return
  }
  grep -E '^(ENDPOINT|AWS_(ACCESS_KEY_ID|SECRET_ACCESS_KEY|SESSION_TOKEN)|REGION|SSL[A-Z_]*|HTTPS?_PROXY|NO_PROXY|https?_proxy|no_proxy)=' \
    "$file" | LC_ALL=C sort | cat -v | paste -sd' '
}

# case | A's settings file (printf %b) | its mode | exit | expected text (in the output, or in
# what the first run of A or of B got: "a got: ...;", "b got: ...;")
while IFS='|' read -r case content mode expected_exit expected_text; do
  [[ -z $case || $case == '#'* ]] && continue
  dir=$work/rows/$((++row_number))
  mkdir -p "$dir/envs" "$dir/s3timer-env" "$dir/cmdline" "$dir/cwd"
  printf '%b' "$content" >"$dir/envs/a.env"
  printf '%b' "$good_b" >"$dir/envs/b.env"
  chmod "$mode" "$dir/envs/a.env"
  chmod 600 "$dir/envs/b.env"
  status=0
  row_failed=0
  (cd "$dir/cwd" && env "PATH=$work/helpers:$PATH" "HELPER_LOG=$dir/helpers.log" \
    "S3TIMER_ENV_DIR=$dir/s3timer-env" "S3TIMER_CMDLINE_DIR=$dir/cmdline" \
    ENDPOINT=ENVIRONENDPOINT AWS_ACCESS_KEY_ID=AKIDENVIRON AWS_SECRET_ACCESS_KEY=ENVIRONSECRET \
    AWS_SESSION_TOKEN=ENVIRONTOKEN HTTP_PROXY=ENVIRONPROXY REGION=ENVIRONREGION \
    "$bin/s3timer-ab" --runs 1 --out "$dir/out" "$dir/envs/a.env" "$dir/envs/b.env" \
    >"$dir/stdout" 2>"$dir/stderr" </dev/null) || status=$?
  haystack=$dir.haystack
  {
    cat "$dir/stdout" "$dir/stderr"
    printf 'a got: %s;\n' "$(settings_of "$dir/s3timer-env/a-01")"
    printf 'b got: %s;\n' "$(settings_of "$dir/s3timer-env/b-01")"
  } >"$haystack"

  [[ $status == "$expected_exit" ]] ||
    row_fail "exit status $status, not $expected_exit: $(head -c 600 "$dir/stderr")"
  grep -qF -- "$expected_text" "$haystack" || row_fail "no \"$expected_text\" in: $(tail -n 6 "$haystack")"
  # No value of a settings file is in any output or file but what s3timer was given.
  leaks=$(grep -rlE 'AKIDHOSTILE|AKIDBSIDE|s3cr3t|PROXYHOSTILE' "$dir" --exclude-dir=s3timer-env \
    --exclude-dir=envs) && row_fail "a value of a settings file is in $leaks"
  # A value read as code would have made a file.
  leaks=$(find "$dir" -name PROXYHOSTILE) && [[ -n $leaks ]] && row_fail "a value was run: $leaks"
  # No helper was given any setting, the caller's included, in its environment or arguments.
  leaks=$(grep -E 'AKID|s3cr3t|ENVIRON|HOSTILE' "$dir/helpers.log" 2>/dev/null | sort -u) &&
    row_fail "a helper was given $leaks"
  # A run's settings are its side's: never the caller's, never the other side's.
  # (/dev/null keeps grep off standard input, the rows, where no run was made.)
  leaks=$(grep -l 'ENVIRON' /dev/null "$dir"/s3timer-env/*) &&
    row_fail "the caller's settings reached $leaks"
  if [[ -f $dir/s3timer-env/b-01 ]]; then
    [[ $(settings_of "$dir/s3timer-env/b-01") == \
      "AWS_ACCESS_KEY_ID=AKIDBSIDE AWS_SECRET_ACCESS_KEY=s3cr3tBSIDE ENDPOINT=127.0.0.1:9" ]] ||
      row_fail "B's run got $(settings_of "$dir/s3timer-env/b-01")"
  fi
  leaks=$(grep -l 'BSIDE' /dev/null "$dir"/s3timer-env/a-*) && row_fail "A's run got B's keys"
  leaks=$(LC_ALL=C grep -c '[[:cntrl:]]' <(tr -d '\n' <"$dir/stderr")) &&
    row_fail "control bytes written: $(cat -v "$dir/stderr")"
  failures=$((failures + row_failed))
done <<'ROWS'
a secret in a group-readable file|ENDPOINT=127.0.0.1:8\nAWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY=s3cr3tGROUP\n|640|125|a.env holds AWS_SECRET_ACCESS_KEY and may be read by others
a file others may write to|ENDPOINT=127.0.0.1:8\n|602|125|a.env may be written by others
settings without a secret, readable by all|ENDPOINT=127.0.0.1:8\nHTTP_PROXY=http://127.0.0.1:3128\n|644|0|a got: ENDPOINT=127.0.0.1:8 HTTP_PROXY=http://127.0.0.1:3128;
a secret after a colon|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY: s3cr3tCOLON\n|600|125|line 2: write AWS_SECRET_ACCESS_KEY=value, with = and no spaces around it
a name outside the allowlist|ENDPOINT=127.0.0.1:8\n\nLD_PRELOAD=/tmp/s3cr3tLIB.so\n|600|125|a.env: line 3 is not one of s3timer's settings
a session token|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SESSION_TOKEN=s3cr3tTOKEN\n|600|125|a.env: line 2 is not one of s3timer's settings
a bare secret on a line|AWS_ACCESS_KEY_ID=AKIDHOSTILE\ns3cr3tBARE\n|600|125|a.env: line 2 is not one of s3timer's settings
a lower-case key name|aws_secret_access_key=s3cr3tLOWER\n|600|125|a.env: line 1 is not one of s3timer's settings
a name with control bytes|AWS_\033[2J=s3cr3tCTL\n|600|125|a.env: line 1 is not one of s3timer's settings
export before the name|export AWS_SECRET_ACCESS_KEY=s3cr3tEXP\n|600|125|line 1: write AWS_SECRET_ACCESS_KEY=value, without export
a setting given twice|ENDPOINT=127.0.0.1:8\nENDPOINT=127.0.0.1:7\n|600|125|line 2 gives ENDPOINT a second time
unmatched quotes|AWS_ACCESS_KEY_ID=AKIDHOSTILE\nAWS_SECRET_ACCESS_KEY="s3cr3tQUOTE\n|600|125|line 2: the value of AWS_SECRET_ACCESS_KEY has unmatched quotes
a dollar in double quotes|AWS_SECRET_ACCESS_KEY="s3cr3t$HOME"\n|600|125|line 1: the value of AWS_SECRET_ACCESS_KEY has \, $ or ` inside double quotes
a secret with a space|AWS_SECRET_ACCESS_KEY='s3cr3t SPACE'\n|600|125|line 1: the value of AWS_SECRET_ACCESS_KEY holds white space
a value with control bytes|REGION=us\033[2Jeast\n|600|125|line 1: the value of REGION holds control characters
an empty value|REGION=\n|600|125|line 1 gives REGION no value
CRLF lines|# written on Windows\r\nENDPOINT=127.0.0.1:8\r\nAWS_ACCESS_KEY_ID=AKIDHOSTILE\r\nAWS_SECRET_ACCESS_KEY=s3cr3tCRLF\r\n|600|0|a got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3tCRLF ENDPOINT=127.0.0.1:8;
quoted values|ENDPOINT="127.0.0.1:8"\nAWS_ACCESS_KEY_ID='AKIDHOSTILE'\nAWS_SECRET_ACCESS_KEY='s3cr3t"Q$x'\n|400|0|a got: AWS_ACCESS_KEY_ID=AKIDHOSTILE AWS_SECRET_ACCESS_KEY=s3cr3t"Q$x ENDPOINT=127.0.0.1:8;
a value that looks like code|ENDPOINT=127.0.0.1:8;touch${IFS}PROXYHOSTILE\nNO_PROXY=$(touch PROXYHOSTILE)\n|600|0|a got: ENDPOINT=127.0.0.1:8;touch${IFS}PROXYHOSTILE NO_PROXY=$(touch PROXYHOSTILE);
ROWS

echo "== the command line: refused before any run"
# case | arguments before the two settings files | after them | expected text
mkdir -p "$work/usage/envs" "$work/usage/full"
printf '%b' "$good_b" >"$work/usage/envs/b.env"
chmod 600 "$work/usage/envs/b.env"
: >"$work/usage/full/order.tsv"
while IFS='|' read -r case before after text; do
  [[ -z $case || $case == '#'* ]] && continue
  row_number=$((row_number + 1))
  status=0
  # shellcheck disable=SC2086 # the rows' words are split on purpose
  (cd "$work/usage" && env "PATH=$work/helpers:$PATH" "HELPER_LOG=$work/usage/helpers.log" \
    "S3TIMER_ENV_DIR=$work/usage" "S3TIMER_CMDLINE_DIR=$work/usage" \
    "$bin/s3timer-ab" $before envs/b.env envs/b.env $after >out 2>err </dev/null) || status=$?
  if [[ $status != 125 ]] || ! grep -qF -- "$text" "$work/usage/err"; then
    echo "FAIL: $case: exit status $status: $(head -c 600 "$work/usage/err")" >&2
    failures=$((failures + 1))
  fi
done <<'ROWS'
no number of runs|--runs 0||--runs needs a number of runs a side from 1 to 99
too many runs|--runs 100||--runs needs a number of runs a side from 1 to 99
too few runs to look at|--until-decided --max-runs 2||--max-runs needs a number of runs a side from 3 to 99
--max-runs alone|--max-runs 5||--max-runs goes with --until-decided
--runs and --until-decided|--runs 3 --until-decided||--runs and --until-decided do not go together
a third file|--runs 1 envs/b.env||give two settings files
a report option the report refuses|--runs 1|-- --bogus|s3timer-report refuses the options after --: s3timer-report: unknown option --bogus
the looks' own budget|--until-decided|-- --budget 1|with --until-decided each look sets --budget itself
a folder that holds runs|--runs 1 --out full||full holds runs already
ROWS
made=("$work"/usage/ab-* "$work"/usage/full/[ab]-*)
((${#made[@]} == 0)) || fail "a refused command made runs: ${made[*]}"

((failures == 0)) || fail "$failures of $row_number rows failed"
echo "PASS"
