#!/usr/bin/env bash
# Checks what the compiler does not: every C and C++ file of the tree is formatted as
# .clang-format says, and each module includes only its own headers and those of the modules
# below it (util < transport < objectstore < driver; the report sits on util alone), and the
# fleet's shell scripts pass shellcheck.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check-tree: run clang-format -i on the files above" >&2
  status=1
fi

allowed() {
  case $1 in
    util) echo "util" ;;
    transport) echo "util transport" ;;
    objectstore) echo "util transport objectstore" ;;
    driver) echo "util transport objectstore driver" ;;
    report) echo "util report" ;;
  esac
}
for module in util transport objectstore driver report; do
  ok=" $(allowed "$module") "
  while IFS=: read -r file line include; do
    dir=$(sed -E 's/#include "([a-z_]+)\/.*/\1/' <<<"$include")
    if [[ $ok != *" $dir "* ]]; then
      echo "check-tree: $file:$line: $module may not include $include" >&2
      status=1
    fi
  done < <(grep -nE '^#include "[a-z_]+/' src/"$module"/*.cpp src/"$module"/*.h 2>/dev/null || true)
done

# The fleet's files run on whatever POSIX shell a cluster's nodes have; the tests are bash.
if ! shellcheck -s sh fleet/s3timer-client fleet/s3timer-fleet fleet/s3timer.sbatch ||
  ! (cd tests/fleet && shellcheck -x -P SCRIPTDIR ./*.sh); then
  echo "check-tree: shellcheck finds fault with the scripts above" >&2
  status=1
fi

if ((status == 0)); then echo "check-tree: formatting, module layering and the fleet's scripts hold"; fi
exit "$status"
