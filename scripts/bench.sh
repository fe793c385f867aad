#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark programs one after
# another on a private session bus with an unlocked gnome-keyring, printing
# their figures. Run it on an otherwise idle machine.
#   scripts/bench.sh [name...]   names: connect storm throughput events idle startup status
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(connect storm throughput events idle startup status)

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
for name in "${names[@]}"; do
  echo "== $name"
  env HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_RUNTIME_DIR="$scratch/runtime" BENCH="$root/build/bench/corvane_bench_$name" \
    dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$BENCH"'
done
