#!/usr/bin/env bash
# SIGTERM while a start-up alert waits for the user, as when the desktop
# session ends: the alert closes and the ordinary quit runs (status 0), for
# both alerts start-up can show. The program on a private X server, with a
# private session bus whose Secret Service is gnome-keyring.
#   alert_quit_test.sh <corvane executable>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
on_private_bus Xvfb xdotool xprop dbus-run-session gnome-keyring-daemon -- "$@"
shift
program=$1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
xvfb_pid=
corvane_pid=
cleanup() {
  [ -z "$corvane_pid" ] || kill -KILL "$corvane_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || stop_xvfb "$xvfb_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

# Polls `condition` (a command) every tenth of a second for up to `seconds`.
within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

display=$(free_display 171 199)
[ -n "$display" ] || { echo "no free X display number; skipped"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
if ! within 10 test -e "/tmp/.X11-unix/X${display#:}"; then
  echo "Xvfb did not start; skipped"
  exit 77
fi
export DISPLAY=$display

# A mapped dialog window of the process: the alert on the screen.
alert_shown() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" --name '' 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' && return 0
  done
  return 1
}
# Gone or a zombie: it has ended, and only `wait` has yet to look.
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" = Z ]
}

# case name | how the home is prepared | the alert's log line | logs "quitting"
run_case() {
  local name=$1 prepare=$2 alert=$3 quits=$4
  local home="$scratch/$name"
  mkdir -p "$home/.local/share/Corvane" "$home/runtime"
  chmod 700 "$home/runtime"
  local log="$home/.local/state/Logs/Corvane/Corvane.log"
  local bus=$DBUS_SESSION_BUS_ADDRESS
  case $prepare in
  unreadable-file)
    printf 'not sealed at all' >"$home/.local/share/Corvane/entries.sealed"
    ;;
  no-keychain)
    bus="unix:path=$home/runtime/no-bus"
    ;;
  esac
  env -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="$bus" QT_QPA_PLATFORM=xcb \
    "$program" >"$home/out" 2>&1 &
  corvane_pid=$!
  if ! within 60 grep -qF "alert: $alert" "$log" 2>/dev/null; then
    fail "$name: no alert logged; log: $(cat "$log" 2>/dev/null); output: $(cat "$home/out")"
    return
  fi
  if ! within 30 alert_shown "$corvane_pid"; then
    fail "$name: the alert did not come on the screen"
    return
  fi

  kill -TERM "$corvane_pid"
  if ! within 20 ended "$corvane_pid"; then
    fail "$name: still running 20 s after SIGTERM; log: $(cat "$log")"
    return
  fi
  local status=0
  wait "$corvane_pid" || status=$?
  corvane_pid=
  [ "$status" = 0 ] || fail "$name: status $status after SIGTERM; output: $(cat "$home/out")"
  if [ "$quits" = yes ]; then
    grep -q ' quitting$' "$log" || fail "$name: no quitting line; log: $(cat "$log")"
  else
    # Start-up never got as far as the model: nothing to quit.
    ! grep -q ' started ' "$log" || fail "$name: started after the store key failed"
  fi
}

run_case unreadable-file unreadable-file 'Some of what Corvane kept could not be read' yes
run_case no-keychain no-keychain 'Corvane cannot open what it keeps' no

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
