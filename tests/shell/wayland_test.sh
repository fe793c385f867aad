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
here=$(cd "$(dirname "$0")" && pwd)
# In the sanitizer build: Qt's Wayland plugin's own leaks at exit are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/wayland-lsan.supp"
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

# Moving and resizing go through the compositor (xdg-shell's interactive
# move and resize). Headless weston has no pointer, so weston runs once more
# as a window on a private X server, where xdotool is the pointer.
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "no Xvfb or xdotool: moving and resizing not tried"
  [ "$failures" = 0 ] && echo "ok"
  exit "$failures"
fi
kill -TERM "$weston_pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$weston_pid" 2>/dev/null || break; sleep 0.1; done
display=
for n in $(seq 150 170); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=:$n; break; fi
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
trap 'kill -KILL "$xvfb_pid" 2>/dev/null || true; cleanup' EXIT
socket=corvane-test-x-$$
DISPLAY=$display weston --backend=x11-backend.so --use-pixman --socket="$socket" --width=1280 \
  --height=800 --idle-time=0 --debug --log="$scratch/weston-x11.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$scratch/weston-x11.log" >&2; fail "weston on X did not start"; exit "$failures"; }

# The window's frame on weston's output, from a screenshot: the bounding box
# of its chrome colour, as WxH+X+Y.
frame() {
  rm -f "$scratch"/wayland-screenshot-*.png
  (cd "$scratch" && WAYLAND_DISPLAY="$socket" timeout 20 weston-screenshooter >/dev/null 2>&1) || true
  local shot
  shot=$(find "$scratch" -maxdepth 1 -name 'wayland-screenshot-*.png' | head -n1)
  [ -n "$shot" ] || return 1
  cp "$shot" "$shots/$1.png"
  convert "$shot" -fill black +opaque '#202020' -fill white -opaque '#202020' -trim \
    -format '%w %h %X %Y\n' info: | tr -d '+'
}
drag() {
  DISPLAY=$display xdotool mousemove "$1" "$2" mousedown 1
  sleep 0.3
  DISPLAY=$display xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  sleep 0.2
  DISPLAY=$display xdotool mousemove "$3" "$4"
  sleep 0.3
  DISPLAY=$display xdotool mouseup 1
  sleep 1
}
near() { [ $(( $1 > $2 ? $1 - $2 : $2 - $1 )) -le 8 ]; }

rm -rf "$home"
mkdir -p "$home"
env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  XDG_CONFIG_HOME="$home/.config" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
  "$program" >"$scratch/out2" 2>&1 &
corvane_pid=$!
for _ in $(seq 200); do grep -q 'started ' "$log" 2>/dev/null && break; sleep 0.1; done
sleep 3
read -r w h x y < <(frame wayland-before-move) || { fail "no frame before moving"; exit "$failures"; }
# The title row is the top 28 pixels; its middle is free of buttons.
drag $((x + w / 3)) $((y + 14)) $((x + w / 3 + 120)) $((y + 14 + 90))
read -r w2 h2 x2 y2 < <(frame wayland-after-move) || { fail "no frame after moving"; exit "$failures"; }
{ near "$x2" $((x + 120)) && near "$y2" $((y + 90)) && near "$w2" "$w" && near "$h2" "$h"; } \
  || fail "moving: $w x $h at $x,$y became $w2 x $h2 at $x2,$y2"
# The bottom-right corner, two pixels in, pulled in by 100 x 50.
drag $((x2 + w2 - 2)) $((y2 + h2 - 2)) $((x2 + w2 - 102)) $((y2 + h2 - 52))
read -r w3 h3 x3 y3 < <(frame wayland-after-resize) || { fail "no frame after resizing"; exit "$failures"; }
{ near "$x3" "$x2" && near "$y3" "$y2" && near "$w3" $((w2 - 100)) && near "$h3" $((h2 - 50)); } \
  || fail "resizing: $w2 x $h2 at $x2,$y2 became $w3 x $h3 at $x3,$y3"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
