#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Arguments go to
# the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target corvane corvane_icons --parallel "$(nproc)"
exec "$root/build/corvane" "$@"
