#!/usr/bin/env bash
# Installs what is missing, builds the soak program and runs its long form:
# the real engine keeping 20 tunnels to two loopback sshds under random
# faults, then its checks and figures (tests/soak/SoakMain.cpp). It needs no
# keyring: the store's key is fixed in the program.
#   scripts/soak.sh [faults] [more options, e.g. --seed 42 --seconds 3600]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
faults=${1:-1000}
shift || true

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target corvane_soak --parallel "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
env HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch" \
  "$root/build/tests/corvane_soak" --faults "$faults" "$@"
