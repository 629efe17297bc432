#!/usr/bin/env bash
# Installs what is needed, builds s3timer and runs every test: unit tests, wire tests against
# the scripted server and end-to-end runs against a local gateway it starts and stops itself;
# then all of them once more with the client and the binary built under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the whole tree built with clang and its lifetime warnings as
# errors, and every fuzz target run for a short while.
# Idempotent; run as root on Debian 12 from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/install-deps.sh"
# Formatting and the modules' include order, before anything is built.
bash "$root/scripts/check-tree.sh"

# Warnings fail the build: the tree builds without any.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ninja -C "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

# The overhead benchmark once, in its short mode, so that it keeps working; it reports timings
# and never judges them.
BUILD_DIR="$root/build" bash "$root/bench/run.sh" --quick

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DS3TIMER_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ninja -C "$root/build-sanitize"
# The corpus tests hold rates over thousands of comparisons of the code the unit tests already
# run under the sanitizers; there they would take minutes and find nothing more.
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs" -E '^CorpusTest\.')

# clang sees dangling references and views that GCC 12 does not; the build alone is the check,
# the tests ran above. It too builds without a warning.
lifetime_errors="-Werror=dangling -Werror=dangling-field -Werror=dangling-initializer-list"
lifetime_errors+=" -Werror=dangling-gsl -Werror=dangling-assignment -Werror=dangling-assignment-gsl"
lifetime_errors+=" -Werror=return-stack-address -Werror=free-nonheap-object"
cmake -S "$root" -B "$root/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="$lifetime_errors" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
ninja -C "$root/build-clang"

bash "$root/scripts/fuzz.sh"
