#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for the
# given seconds, one after another, over its corpus in tests/fuzz/corpus.
# New inputs go to a scratch folder, never into the tree. Stops at the first
# finding and prints the input that caused it.
#   scripts/fuzz.sh [--runs N] [seconds per target] [target...]
# With --runs, a target stops at N executions or after the seconds,
# whichever comes first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs_limit=-1
if [ "${1:-}" = --runs ]; then
  runs_limit=$2
  shift 2
fi
seconds=${1:-60}
shift || true
dir="$root/build-fuzz"
work=${CORVANE_FUZZ_WORK:-"$root/build-fuzz/work"}

CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S "$root" -B "$dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target corvane_fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(ssh_key ssh_output ssh_config known_hosts stored_records sealed_file
    language_tables language_fill release_feed release_archive)
fi

# Seeds kept elsewhere in the tree (as in tests/fuzz/CMakeLists.txt).
seeds() {
  case "$1" in
    ssh_output) echo "$root/tests/data/ssh-output" ;;
    language_tables) echo "$root/resources/language" ;;
  esac
}

# No allocation stack traces and no fill of fresh memory: a report still
# names the fault, and the targets, which allocate a great deal, run about
# twice as fast.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:malloc_context_size=0:max_malloc_fill_size=0:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Targets that write files (known hosts, archives, language tables) spend
# most of their time syncing them to disk; their scratch folders go to memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
printf '%-16s %8s %12s\n' target seconds executions
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  findings="$work/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="$work/$target.log"
  extra=$(seeds "$target")
  started=$SECONDS
  status=0
  # The first folder receives new inputs; the tree's folders only seed it.
  "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$runs_limit" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$root/tests/fuzz/corpus/$target" $extra >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$((SECONDS - started))
  printf '%-16s %8s %12s\n' "$target" "$took" "${runs:-?}"
  if [ "$status" -ne 0 ] && grep -q 'libFuzzer: run interrupted' "$log"; then
    echo "fuzz_$target interrupted (log: $log)"
    exit 130
  fi
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target found a fault (log: $log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz invariant broken|.*runtime error)' "$log" | head -n 5 || true
    ls -1 "$findings"/* 2>/dev/null | sed 's/^/  input: /'
    exit 1
  fi
done
