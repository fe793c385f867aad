#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the ordinary
# build, then the same suite built with AddressSanitizer and UBSan.
# CORVANE_SANITIZE=0 skips the sanitizer pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

# The tests run on a private session bus whose Secret Service is gnome-keyring,
# unlocked with a throwaway password (an empty one makes no login keyring
# headless). The bus, the daemon and the tests get a throwaway home, so the
# keyring files never land in the user's.
run_suite() {
  local dir=$1
  shift
  "$root/scripts/build.sh" "$dir" "$@"
  local scratch
  scratch=$(mktemp -d)
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  local status=0
  (cd "$dir" && env HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; ctest --output-on-failure --parallel "$(nproc)" --timeout 600') ||
    status=$?
  rm -rf "$scratch" || true
  return "$status"
}

if [ "${CORVANE_SANITIZE:-1}" != 0 ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite "$root/build-asan" -DCORVANE_SANITIZE=ON
fi
run_suite "$root/build"
