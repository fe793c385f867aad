#!/usr/bin/env bash
# The program under a real Wayland compositor: weston's headless backend and
# Qt's Wayland plugin. It starts on Wayland (no silent fall-back to X11),
# shows its window (there is no tray there), and weston's screenshooter
# shows the window's dark chrome; SIGTERM ends it cleanly.
#   wayland_test.sh <corvane executable> <screenshot folder>
set -euo pipefail
program=$1
shots=$2
if ! command -v weston >/dev/null || ! command -v weston-screenshooter >/dev/null; then
  echo "weston is not installed; skipped"
  exit 77
fi
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
weston_pid=
corvane_pid=
cleanup() {
  [ -z "$corvane_pid" ] || kill -KILL "$corvane_pid" 2>/dev/null || true
  if [ -n "$weston_pid" ]; then
    kill -TERM "$weston_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$weston_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=corvane-test-$$
# Pixman draws real pixels (the headless default draws none); --debug lets
# the screenshooter in.
weston --backend=headless-backend.so --use-pixman --socket="$socket" --width=1280 --height=800 \
  --idle-time=0 --debug --log="$scratch/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  sleep 0.1
done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
  cat "$scratch/weston.log" >&2 || true
  echo "weston did not start; skipped"
  exit 77
fi

home="$scratch/home"
mkdir -p "$home"
log="$home/.local/state/Logs/Corvane/Corvane.log"
env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  XDG_CONFIG_HOME="$home/.config" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
  "$program" >"$scratch/out" 2>&1 &
corvane_pid=$!
for _ in $(seq 200); do
  grep -q 'started ' "$log" 2>/dev/null && break
  kill -0 "$corvane_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'started ' "$log" 2>/dev/null || { cat "$scratch/out" >&2; fail "it did not start on Wayland"; exit 1; }
grep -q 'libQt6WaylandClient' "/proc/$corvane_pid/maps" || fail "it is not using Qt's Wayland plugin"

# The first run's window, drawn by the compositor: its dark chrome covers a
# good part of the screen.
sleep 3
mkdir -p "$shots"
(cd "$scratch" && WAYLAND_DISPLAY="$socket" timeout 20 weston-screenshooter >"$scratch/shooter" 2>&1) \
  || { cat "$scratch/shooter" >&2; fail "weston-screenshooter"; }
shot=$(find "$scratch" -maxdepth 1 -name 'wayland-screenshot-*.png' | head -n1)
if [ -n "$shot" ]; then
  cp "$shot" "$shots/wayland-first-run.png"
  # The window's own background is grey 32 (#202020).
  share=$(convert "$shot" -fill black +opaque '#202020' -fill white -opaque '#202020' \
    -colorspace gray -format '%[fx:mean]' info:)
  awk -v s="$share" 'BEGIN { exit !(s > 0.15) }' || fail "the window's chrome covers only $share of the screen"
else
  fail "no screenshot"
fi

kill -TERM "$corvane_pid"
status=0
wait "$corvane_pid" || status=$?
corvane_pid=
[ "$status" = 0 ] || fail "SIGTERM: status $status"
grep -q 'quitting' "$log" || fail "no quitting line"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
