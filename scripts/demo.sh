#!/usr/bin/env bash
# Installs what is needed, builds s3timer, starts a throw-away local S3 gateway, runs the
# benchmark against it and prints its output (the samples on standard output, a fatal line, if
# any, on standard error), then stops the gateway. Idempotent; run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
ninja -C "$root/build" s3timer >&2

gateway=$(mktemp -d)
trap 'bash "$root/scripts/rgw.sh" stop "$gateway" >&2; rm -rf "$gateway"' EXIT
bash "$root/scripts/rgw.sh" start "$gateway" >&2
(
  # shellcheck disable=SC1091
  . "$gateway/env"
  "$root/build/s3timer"
)
