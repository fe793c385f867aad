#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the ordinary
# build, then the same suite built with AddressSanitizer and UBSan.
# CORVANE_SANITIZE=0 skips the sanitizer pass. Prints each phase's time at
# the end, whether the run passed or not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

phases=()
started=$SECONDS
phase_start=$SECONDS
finish_phase() {
  phases+=("$(printf '%-28s %5d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}
report() {
  local status=$?
  echo
  echo "== time by phase"
  local line
  for line in "${phases[@]}"; do
    echo "  $line"
  done
  printf '  %-28s %5d s\n' "total" $((SECONDS - started))
  return "$status"
}
trap report EXIT

"$root/scripts/install-deps.sh"
finish_phase "install"

# The program follows the desktop's language on a first run; the tests expect
# English whatever the machine's locale.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

# The tests run on a private session bus whose Secret Service is gnome-keyring,
# unlocked with a throwaway password (an empty one makes no login keyring
# headless). The bus, the daemon and the tests get a throwaway home, so the
# keyring files never land in the user's.
run_suite() {
  local name=$1 dir=$2
  shift 2
  "$root/scripts/build.sh" "$dir" "$@"
  finish_phase "$name build"
  local scratch
  scratch=$(mktemp -d)
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  local status=0
  (cd "$dir" && env HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; ctest --output-on-failure --parallel "$(nproc)" --timeout 600') ||
    status=$?
  rm -rf "$scratch" || true
  finish_phase "$name tests"
  return "$status"
}

if [ "${CORVANE_SANITIZE:-1}" != 0 ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite "sanitizers" "$root/build-asan" -DCORVANE_SANITIZE=ON
fi
run_suite "plain" "$root/build"
