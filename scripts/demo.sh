#!/usr/bin/env bash
# Installs what is needed, builds s3timer and s3timer-report, starts a throw-away local S3
# gateway, runs the benchmark against it with the report reading along (progress on standard
# error while it goes), then stops the gateway. Ends with the summary table; the samples, the
# table, the chart (SVG) and a page with both (HTML) are kept in build/demo/, and the last lines
# say where. Idempotent; run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
ninja -C "$root/build" s3timer s3timer-report >&2

out="$root/build/demo"
mkdir -p "$out"
gateway=$(mktemp -d)
trap 'bash "$root/scripts/rgw.sh" stop "$gateway" >&2; rm -rf "$gateway"' EXIT
bash "$root/scripts/rgw.sh" start "$gateway" >&2

status=0
(
  # shellcheck disable=SC1091
  . "$gateway/env"
  set +e
  "$root/build/s3timer" | "$root/build/s3timer-report" --live --save "$out/run.csv" \
    --svg "$out/latency.svg" --html "$out/report.html" >"$out/summary.txt"
  codes=("${PIPESTATUS[@]}")
  # s3timer's own status first: a run that failed fails the demo, after its summary.
  ((codes[0] != 0)) && exit "${codes[0]}"
  exit "${codes[1]}"
) || status=$?

cat "$out/summary.txt"
echo
echo "samples:  $out/run.csv"
echo "summary:  $out/summary.txt"
echo "chart:    $out/latency.svg"
echo "page:     $out/report.html"
echo "compare three runs a side: $root/build/s3timer-report --baseline A1.csv --baseline A2.csv" \
  "--baseline A3.csv B1.csv B2.csv B3.csv"
exit "$status"
