#!/usr/bin/env bash
# The fleet without a job engine: s3timer-fleet starts four clients against a gateway of the
# test's own.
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
# Which client it is shows in where its samples go.
cat >"$work/bin/s3timer-one-bad" <<EOS
#!/bin/sh
case \$(readlink /proc/\$\$/fd/1) in
  */run-0002.csv) AWS_SECRET_ACCESS_KEY=wrong ;;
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

echo "PASS"
