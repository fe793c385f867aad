#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the ordinary
# build, then the same suite built with AddressSanitizer and UBSan.
# CORVANE_SANITIZE=0 skips the sanitizer pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

run_suite() {
  local dir=$1
  shift
  "$root/scripts/build.sh" "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
}

if [ "${CORVANE_SANITIZE:-1}" != 0 ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite "$root/build-asan" -DCORVANE_SANITIZE=ON
fi
run_suite "$root/build"
