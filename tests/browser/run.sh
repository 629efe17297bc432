#!/usr/bin/env bash
# Checks s3timer-report's page in headless Chromium (page_check.js says what fails it).
# Installs the check's one npm package, the locked playwright-core, into the build tree with
# `npm ci` when it is missing or the lock has changed; once installed, it runs offline.
# usage: run.sh REPORT_BINARY OUT_DIR   (S3TIMER_CHROMIUM names a Chromium not on PATH)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
report=$1
out=$2

# The lock must not tie the install to one registry: .npmrc keeps npm from writing where each
# package came from, and this keeps it so.
if grep -Eq '"resolved"|://' "$here/package-lock.json"; then
  echo "run.sh: package-lock.json records where packages come from; regenerate it with the .npmrc beside it" >&2
  exit 1
fi

modules=$out/npm
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" \
  || [[ ! -f $modules/node_modules/playwright-core/package.json ]]; then
  mkdir -p "$modules"
  cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error)
fi

NODE_PATH=$modules/node_modules exec node "$here/page_check.js" --report "$report" --out "$out/check"
