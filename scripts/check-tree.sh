#!/usr/bin/env bash
# Checks what the compiler does not: every C and C++ file of the tree is formatted as
# .clang-format says, each module includes only its own headers and those of the modules it
# uses (cmake/modules.txt: util < transport < objectstore < driver; the report sits on util
# alone), and the fleet's shell scripts pass shellcheck.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^fuzz/corpus/')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "check-tree: run clang-format -i on the files above" >&2
  status=1
fi

# Each module may include its own headers and those of the modules it uses, as cmake/modules.txt
# lists them for the build; a folder of src/ that it does not list is no module the build makes.
listed=" "
while IFS='|' read -r module uses _; do
  read -r module <<<"$module"
  [[ $module =~ ^[a-z_]+$ ]] || continue
  listed+="$module "
  ok=" $module $uses "
  while IFS=: read -r file line include; do
    dir=$(sed -E 's/#include "([a-z_]+)\/.*/\1/' <<<"$include")
    if [[ $ok != *" $dir "* ]]; then
      echo "check-tree: $file:$line: $module may not include $include" >&2
      status=1
    fi
  done < <(grep -nE '^#include "[a-z_]+/' src/"$module"/*.cpp src/"$module"/*.h 2>/dev/null || true)
done < <(grep -v '^#' cmake/modules.txt)
for folder in src/*/; do
  folder=$(basename "$folder")
  if [[ $listed != *" $folder "* ]]; then
    echo "check-tree: src/$folder/ is not a module of cmake/modules.txt" >&2
    status=1
  fi
done

# The fleet's files run on whatever POSIX shell a cluster's nodes have; the tests are bash.
if ! shellcheck -s sh fleet/s3timer-client fleet/s3timer-fleet fleet/s3timer.sbatch compare/s3timer-ab ||
  ! (cd tests/fleet && shellcheck -x -P SCRIPTDIR ./*.sh) ||
  ! (cd tests/compare && shellcheck -x -P SCRIPTDIR ./*.sh); then
  echo "check-tree: shellcheck finds fault with the scripts above" >&2
  status=1
fi

if ((status == 0)); then echo "check-tree: formatting, module layering and the fleet's scripts hold"; fi
exit "$status"
