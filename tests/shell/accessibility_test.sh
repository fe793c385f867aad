#!/usr/bin/env bash
# The real program as a screen reader and a keyboard-only user meet it: Xvfb,
# the accessibility bus (at-spi2-core) on a private session bus with its own
# gnome-keyring, Qt's AT-SPI bridge switched on, and the tree read with
# pyatspi. Keys go in through xdotool; the pointer is never used.
#   accessibility_test.sh <corvane> <clipboard_owner> <screenshot folder>
set -euo pipefail
program=$1
clipboard_owner=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
python=/usr/bin/python3

skip() {
  echo "$*; skipped"
  exit 77
}

if [ -z "${CORVANE_A11Y_SESSION:-}" ]; then
  for tool in Xvfb xdotool dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
  "$python" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
  # Everything below runs on a session bus of its own, gone when it ends.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  status=0
  env CORVANE_A11Y_SESSION="$scratch" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_STATE_HOME="$scratch/home/.local/state" \
    XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" \
    dbus-run-session -- bash "$0" "$@" || status=$?
  exit "$status"
fi

scratch=$CORVANE_A11Y_SESSION
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 \
  || skip "gnome-keyring did not start"

display=$(free_display 170 199)
[ -n "$display" ] || skip "no free X display"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X${display#:}" ] || skip "Xvfb did not start"
export DISPLAY=$display

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/at-spi.log" 2>&1 &
pids+=($!)
bus_up() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1
}
for _ in $(seq 100); do bus_up && break; sleep 0.1; done
bus_up || { cat "$scratch/at-spi.log" >&2; skip "the accessibility bus did not start"; }

# A key to paste, held on the clipboard by another program.
ssh-keygen -q -t ed25519 -N '' -C a11y@test -f "$scratch/key"
"$clipboard_owner" "$scratch/key" >"$scratch/clipboard.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$scratch/clipboard.out" && break; sleep 0.1; done
grep -q ready "$scratch/clipboard.out" || { cat "$scratch/clipboard.out" >&2; echo "FAIL: no clipboard"; exit 1; }

log="$HOME/.local/state/Logs/Corvane/Corvane.log"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
  "$program" >"$scratch/program.out" 2>&1 &
program_pid=$!
pids+=("$program_pid")
for _ in $(seq 300); do
  grep -q 'started ' "$log" 2>/dev/null && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'started ' "$log" 2>/dev/null || { cat "$scratch/program.out" >&2; echo "FAIL: it did not start"; exit 1; }

mkdir -p "$shots"
status=0
"$python" "$here/accessibility_walk.py" --pid "$program_pid" --log "$log" \
  --screenshot "$shots/accessibility-keyboard.png" || status=$?
if [ "$status" != 0 ]; then
  echo "--- program output" >&2
  tail -n 40 "$scratch/program.out" >&2 || true
  echo "--- log" >&2
  tail -n 40 "$log" >&2 || true
fi
exit "$status"
