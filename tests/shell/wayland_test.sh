#!/usr/bin/env bash
# The program under a real Wayland compositor: weston's headless backend and
# Qt's Wayland plugin. It starts on Wayland (no silent fall-back to X11),
# shows its window (there is no tray there) drawn in its dark chrome, moves
# and resizes by dragging its title row and its corner, and SIGTERM ends it
# cleanly. The window's place and size are weston's own, from its
# scene-graph debug stream; weston draws no panel, so nothing on the screen
# is anything but the desktop and the window. Runs on a private session bus
# whose Secret Service is gnome-keyring, so the store always opens.
#   wayland_test.sh <corvane executable> <screenshot folder>
set -euo pipefail
if [ "${1:-}" != --on-private-bus ]; then
  for tool in weston weston-screenshooter weston-debug dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed; skipped"
      exit 77
    fi
  done
  # The keyring's files go to a throwaway home, never the user's.
  keyring_home=$(mktemp -d)
  status=0
  HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
    dbus-run-session -- bash "$0" --on-private-bus "$@" || status=$?
  rm -rf "$keyring_home"
  exit "$status"
fi
shift
program=$1
shots=$2
echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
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
xvfb_pid=
proto_pid=
stop_weston() {
  [ -z "$proto_pid" ] || kill -TERM "$proto_pid" 2>/dev/null || true
  proto_pid=
  if [ -n "$weston_pid" ]; then
    kill -TERM "$weston_pid" 2>/dev/null || true
    within 5 gone "$weston_pid" || kill -KILL "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  weston_pid=
}
cleanup() {
  [ -z "$corvane_pid" ] || kill -KILL "$corvane_pid" 2>/dev/null || true
  stop_weston
  [ -z "$xvfb_pid" ] || stop_xvfb "$xvfb_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

# Runs the command every tenth of a second until it succeeds or `seconds`
# have passed.
within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# Ended, or a zombie that only `wait` has yet to collect.
gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" = Z ]
}

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No panel: the desktop holds only the background and our window.
cat >"$scratch/weston.ini" <<'EOF'
[shell]
panel-position=none
EOF

# Starts weston with the backend's options; --debug lets the screenshooter
# and the debug streams in.
start_weston() {
  socket=$1
  shift
  weston "$@" --use-pixman --socket="$socket" --width=1280 --height=800 --idle-time=0 --debug \
    --config="$scratch/weston.ini" --log="$scratch/$socket.log" >/dev/null 2>&1 &
  weston_pid=$!
  within 10 test -S "$XDG_RUNTIME_DIR/$socket"
}

home="$scratch/home"
log="$home/.local/state/Logs/Corvane/Corvane.log"
start_corvane() {
  rm -rf "$home"
  mkdir -p "$home"
  env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config" \
    WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$program" >"$scratch/out-$socket" 2>&1 &
  corvane_pid=$!
  within 30 grep -q ' started ' "$log" 2>/dev/null
}
# SIGTERM: the ordinary quit, status 0.
stop_corvane() {
  kill -TERM "$corvane_pid"
  if ! within 20 gone "$corvane_pid"; then
    fail "$1: still running 20 s after SIGTERM"
    return
  fi
  local status=0
  wait "$corvane_pid" || status=$?
  corvane_pid=
  [ "$status" = 0 ] || fail "$1: SIGTERM gave status $status; output: $(cat "$scratch/out-$socket")"
  grep -q ' quitting$' "$log" || fail "$1: no quitting line"
}

# The program's one toplevel window on weston's output, as "W H X Y", from
# weston's scene graph; fails while there is not exactly one.
frame() {
  local graph
  graph=$(WAYLAND_DISPLAY="$socket" timeout 10 weston-debug scene-graph 2>/dev/null) || return 1
  printf '%s\n' "$graph" | awk -v pid="$corvane_pid" '
    /^\tView / { ours = index($0, "role xdg_toplevel, PID " pid ",") > 0; if (ours) views++; next }
    ours && /position: \(/ {
      gsub(/[(),]/, " "); sub(/->/, " ")
      found = ($4 - $2) " " ($5 - $3) " " $2 " " $3
      ours = 0
    }
    END { if (views != 1 || found == "") exit 1; print found }'
}
near() { [ $(($1 > $2 ? $1 - $2 : $2 - $1)) -le 8 ]; }
# The frame is `w h x y` give or take a few pixels.
frame_is() {
  local now
  now=$(frame) || return 1
  read -r fw fh fx fy <<<"$now"
  near "$fw" "$1" && near "$fh" "$2" && near "$fx" "$3" && near "$fy" "$4"
}

# The share of the window's own area drawn in its background, grey 32
# (#202020), in a fresh screenshot saved as `name`.
chrome_share() {
  local name=$1 w=$2 h=$3 x=$4 y=$5
  rm -f "$scratch"/wayland-screenshot-*.png
  (cd "$scratch" && WAYLAND_DISPLAY="$socket" timeout 20 weston-screenshooter >/dev/null 2>&1) || return 1
  local shot
  shot=$(find "$scratch" -maxdepth 1 -name 'wayland-screenshot-*.png' | head -n1)
  [ -n "$shot" ] || return 1
  mkdir -p "$shots"
  cp "$shot" "$shots/$name.png"
  convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage -fill black +opaque '#202020' \
    -fill white -opaque '#202020' -colorspace gray -format '%[fx:mean]' info:
}
drawn() {
  local share
  share=$(chrome_share wayland-first-run "$@") || return 1
  awk -v s="$share" 'BEGIN { exit !(s > 0.25) }'
}

# ---- headless: it starts on Wayland and shows its window ----
if ! start_weston corvane-test-$$ --backend=headless-backend.so; then
  cat "$scratch/corvane-test-$$.log" >&2 || true
  echo "weston did not start; skipped"
  exit 77
fi
start_corvane || { cat "$scratch/out-$socket" >&2; fail "it did not start on Wayland"; exit "$failures"; }
grep -q 'libQt6WaylandClient' "/proc/$corvane_pid/maps" || fail "it is not using Qt's Wayland plugin"
if within 20 frame >/dev/null; then
  read -r w h x y < <(frame)
  { [ "$w" -ge 400 ] && [ "$h" -ge 300 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 800 ]; } ||
    fail "the window is $w x $h at $x,$y"
  # The first run's window, drawn: its dark background fills most of it.
  within 20 drawn "$w" "$h" "$x" "$y" ||
    fail "the window's own background covers only $(chrome_share wayland-first-run "$w" "$h" "$x" "$y") of it"
else
  fail "no window on weston's output"
fi
stop_corvane "headless"
stop_weston

# ---- moving and resizing ----
# They go through the compositor (xdg-shell's interactive move and resize).
# Headless weston has no pointer, so weston runs once more as a window on a
# private X server, where xdotool is the pointer.
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "no Xvfb or xdotool: moving and resizing not tried"
  [ "$failures" = 0 ] && echo "ok"
  exit "$failures"
fi
display=$(free_display 150 170)
[ -n "$display" ] || { fail "no free X display number"; exit "$failures"; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
within 10 test -e "/tmp/.X11-unix/X${display#:}" || { fail "Xvfb did not start"; exit "$failures"; }
export DISPLAY=$display
start_weston corvane-test-x-$$ --backend=x11-backend.so ||
  { cat "$scratch/$socket.log" >&2; fail "weston on X did not start"; exit "$failures"; }
# Where weston's output lies on the X screen: pointer positions are X's.
within 10 xdotool search --classname '^weston' >/dev/null ||
  { fail "weston's window is not on the X screen"; exit "$failures"; }
eval "$(xdotool getwindowgeometry --shell "$(xdotool search --classname '^weston' | head -n1)")"
ox=$X
oy=$Y
# What the program asks of the compositor: its move and resize requests.
WAYLAND_DISPLAY="$socket" weston-debug proto -o "$scratch/proto.log" &
proto_pid=$!
# The stream is live once another client's requests show up in it.
stream_live() {
  WAYLAND_DISPLAY="$socket" weston-debug -l >/dev/null 2>&1 || true
  grep -q 'rq wl_display@1\.get_registry' "$scratch/proto.log" 2>/dev/null
}
within 10 stream_live || { fail "no protocol stream from weston"; exit "$failures"; }

requests() { grep -c "rq xdg_toplevel@[0-9]*\.$1(" "$scratch/proto.log" || true; }
more_requests() { [ "$(requests "$1")" -gt "$2" ]; }
pointer() { xdotool mousemove $((ox + $1)) $((oy + $2)); }
# Presses at (x0, y0) on weston's output, waits until the program has asked
# weston for the interactive `request`, and lets go at (x1, y1).
drag() {
  local request=$1 x0=$2 y0=$3 x1=$4 y1=$5
  local before
  before=$(requests "$request")
  pointer "$x0" "$y0"
  xdotool mousedown 1
  if ! within 10 more_requests "$request" "$before"; then
    xdotool mouseup 1
    return 1
  fi
  pointer $(((x0 + x1) / 2)) $(((y0 + y1) / 2))
  pointer "$x1" "$y1"
  xdotool mouseup 1
}

start_corvane || { cat "$scratch/out-$socket" >&2; fail "it did not start on weston on X"; exit "$failures"; }
within 20 frame >/dev/null || { fail "no window before moving"; exit "$failures"; }
read -r w h x y < <(frame)
# The pointer rests on the desktop, off the window, before anything is pressed.
rest_x=$((x > 40 ? 20 : 1260))
rest_y=$((y > 40 ? 20 : 780))
pointer "$rest_x" "$rest_y"

# The title row is the top 28 pixels; a third of the way in it is free of
# buttons.
drag move $((x + w / 3)) $((y + 14)) $((x + w / 3 + 120)) $((y + 14 + 90)) ||
  fail "pressing the title row asked weston for no move"
if ! within 10 frame_is "$w" "$h" $((x + 120)) $((y + 90)); then
  fail "moving: $w x $h at $x,$y became $(frame || echo 'no window')"
fi
chrome_share wayland-after-move "$w" "$h" $((x + 120)) $((y + 90)) >/dev/null || true
read -r w2 h2 x2 y2 < <(frame)

# The bottom-right corner, two pixels in, pulled in by 100 x 50.
drag resize $((x2 + w2 - 2)) $((y2 + h2 - 2)) $((x2 + w2 - 102)) $((y2 + h2 - 52)) ||
  fail "pressing the corner asked weston for no resize"
if ! within 10 frame_is $((w2 - 100)) $((h2 - 50)) "$x2" "$y2"; then
  fail "resizing: $w2 x $h2 at $x2,$y2 became $(frame || echo 'no window')"
fi
chrome_share wayland-after-resize $((w2 - 100)) $((h2 - 50)) "$x2" "$y2" >/dev/null || true
stop_corvane "on weston on X"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
