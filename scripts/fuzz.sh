#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time, from its seed corpus in the tree. Fails on any crash, leak,
# broken check, hang or runaway memory, leaving the input that caused it in the build dir's
# crashes/ folder.
#
#   FUZZ_SECONDS=N    seconds per target (default 20)
#   FUZZ_TARGETS="a b" only these targets (names without "fuzz_"; default all)
#   FUZZ_JOBS=N       targets run at once (default: the number of CPUs)
#   FUZZ_BUILD_DIR    the build dir (default build-fuzz at the root)
#
# Inputs found to reach new code are kept in the build dir's corpus/ and used by the next run, so
# repeated and long runs build on each other; the seed corpus in the tree is only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}

if ! command -v clang++-19 >/dev/null; then
  echo "fuzz: clang++-19 is missing (Debian packages clang-19 and libclang-rt-19-dev)" >&2
  exit 1
fi

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
ninja -C "$build"

if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

dictionary_for() {
  case $1 in
    listing_* | bucket_list) echo "$root/fuzz/xml.dict" ;;
    *) echo "$root/fuzz/$1.dict" ;;
  esac
}

# The answer reader holds a 64 KiB buffer and bounded heads and trailers, so the sanitizer's own
# memory is most of what it may use, and no single block comes near 64 MiB; the other targets get
# the general bound.
memory_limits_for() {
  case $1 in
    response_reader) echo "-rss_limit_mb=1024 -malloc_limit_mb=64" ;;
    *) echo "-rss_limit_mb=2048" ;;
  esac
}

# Stack traces with names where a symbolizer is installed (any LLVM version reads the binaries).
sanitizer_options=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[[ -n $symbolizer ]] && sanitizer_options+=:external_symbolizer_path=$symbolizer

mkdir -p "$build/logs" "$build/crashes"
run_one() {
  local name=$1 dict limits
  local seeds="$root/fuzz/corpus/$name" found="$build/corpus/$name"
  mkdir -p "$found"
  read -r -a limits <<<"$(memory_limits_for "$name")"
  local args=(-max_total_time="$seconds" "${limits[@]}" -timeout=10 -print_final_stats=1
    -artifact_prefix="$build/crashes/$name-")
  dict=$(dictionary_for "$name")
  [[ -f $dict ]] && args+=(-dict="$dict")
  UBSAN_OPTIONS=$sanitizer_options ASAN_OPTIONS=$sanitizer_options:detect_leaks=1 \
    "$build/fuzz_$name" "${args[@]}" "$found" "$seeds" >"$build/logs/$name.log" 2>&1
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at once"
declare -A pid_of
failed=()
running=0
for name in "${targets[@]}"; do
  if [[ ! -x $build/fuzz_$name ]]; then
    echo "fuzz: no target fuzz_$name" >&2
    exit 1
  fi
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  pid_of[$name]=$!
  running=$((running + 1))
done
for name in "${targets[@]}"; do
  if wait "${pid_of[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $name passed (${runs:-?} runs)"
  else
    failed+=("$name")
    echo "fuzz: $name FAILED; its log ($build/logs/$name.log) ends:" >&2
    tail -n 40 "$build/logs/$name.log" >&2
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}; the inputs are in $build/crashes/" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
