#!/usr/bin/env bash
# The running program's D-Bus interface, driven only with gdbus as a script
# would: the program with its window on a private X server, a real sshd on
# loopback, the keyring on a private session bus.
#   dbus_test.sh <corvane executable> <control_bus_seed>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
on_private_bus Xvfb xdotool gdbus dbus-run-session gnome-keyring-daemon /usr/sbin/sshd ssh-keygen python3 -- "$@"
shift
program=$1
seed=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
chmod 755 "$scratch"
xvfb_pid=
corvane_pid=
sshd_pid=
monitor_pid=
cleanup() {
  # TERM first, so that the program ends its ssh children itself.
  if [ -n "$corvane_pid" ]; then
    kill -TERM "$corvane_pid" 2>/dev/null || true
    within 10 ended "$corvane_pid" || kill -KILL "$corvane_pid" 2>/dev/null || true
  fi
  [ -z "$monitor_pid" ] || kill -TERM "$monitor_pid" 2>/dev/null || true
  [ -z "$sshd_pid" ] || kill -KILL "$sshd_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || stop_xvfb "$xvfb_pid"
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# Gone or a zombie: it has ended, and only `wait` has yet to look.
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" = Z ]
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

home="$scratch/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
as_user=(env -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share"
  XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config"
  XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 LANGUAGE= LC_ALL=)

# Calls a method of the interface; status in $status, the reply in
# $scratch/out, an error in $scratch/err.
call() {
  local method=$1
  shift
  status=0
  gdbus call --session --dest io.github.corvane.Corvane --object-path /io/github/corvane/Corvane \
    --method "io.github.corvane.Corvane1.$method" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}
expect_ok() {
  call "$@"
  [ "$status" = 0 ] || fail "$*: status $status: $(cat "$scratch/err")"
}
expect_error() {
  local error=$1
  shift
  call "$@"
  [ "$status" != 0 ] || fail "$* succeeded: $(cat "$scratch/out")"
  grep -qF "$error" "$scratch/err" || fail "$*: not $error: $(cat "$scratch/err")"
}
answers() {
  call ListTunnels
  [ "$status" = 0 ]
}
listed_as() { answers && grep -qF "'state': <'$1'>" "$scratch/out"; }
window_shown() { DISPLAY=$display xdotool search --onlyvisible --name '^Corvane$' >/dev/null 2>&1; }

# A real sshd on loopback that lets in the entry's key.
sshd_dir="$scratch/sshd"
mkdir -p "$sshd_dir" /run/sshd 2>/dev/null || mkdir -p "$sshd_dir"
ssh-keygen -q -t ed25519 -N '' -C host -f "$sshd_dir/host_key"
ssh_port=$(free_port)
cat >"$sshd_dir/sshd_config" <<CONFIG
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $sshd_dir/host_key
AuthorizedKeysFile $sshd_dir/authorized_keys
PidFile none
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AllowTcpForwarding yes
PrintMotd no
CONFIG

# One complete entry, off; its key goes to the sshd.
"${as_user[@]}" "$seed" db 127.0.0.1 "$ssh_port" "$(id -un)" "$(free_port)" 9 >"$scratch/seed.out" ||
  { fail "the entry could not be stored"; exit 1; }
id=$(sed -n 1p "$scratch/seed.out")
sed -n 2p "$scratch/seed.out" >"$sshd_dir/authorized_keys"

/usr/sbin/sshd -D -e -f "$sshd_dir/sshd_config" 2>"$sshd_dir/log" &
sshd_pid=$!
within 20 python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$ssh_port),1)" 2>/dev/null ||
  { fail "sshd did not start: $(cat "$sshd_dir/log")"; exit 1; }

display=$(free_display 171 199)
[ -n "$display" ] || { echo "no free X display number; skipped"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
within 10 test -e "/tmp/.X11-unix/X${display#:}" || { echo "Xvfb did not start; skipped"; exit 77; }

"${as_user[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" >"$scratch/program.out" 2>&1 &
corvane_pid=$!
within 60 answers ||
  { fail "the program never answered on the bus: $(cat "$scratch/err"; cat "$scratch/program.out")"; exit 1; }

# ListTunnels: the entry's record; what is null (its reason) is not there.
for field in "'id': <'$id'>" "'name': <'db'>" "'server': <'127.0.0.1'>" "'sshPort': <$ssh_port>" \
  "'kind': <'forward'>" "'remotePort': <9>" "'listen': <'loopback'>" "'state': <'off'>" "'since': <'"; do
  grep -qF "$field" "$scratch/out" || fail "ListTunnels lacks $field: $(cat "$scratch/out")"
done
! grep -qF "'reason'" "$scratch/out" || fail "ListTunnels has a reason while off: $(cat "$scratch/out")"

# Every signal the object sends, as a status bar would watch them.
gdbus monitor --session --dest io.github.corvane.Corvane --object-path /io/github/corvane/Corvane \
  >"$scratch/monitor" 2>&1 &
monitor_pid=$!
within 20 grep -q 'is owned by' "$scratch/monitor" || fail "gdbus monitor did not start: $(cat "$scratch/monitor")"
seen() { grep -qF "io.github.corvane.Corvane1.TunnelChanged ('$id', '$1', '')" "$scratch/monitor"; }

expect_ok Connect db
within 60 seen connected || fail "no TunnelChanged to connected: $(cat "$scratch/monitor")"
listed_as connected || fail "ListTunnels after connecting: $(cat "$scratch/out")"

expect_ok Disconnect "$id"
within 30 seen off || fail "no TunnelChanged to off: $(cat "$scratch/monitor")"
listed_as off || fail "ListTunnels after disconnecting: $(cat "$scratch/out")"

expect_error io.github.corvane.Corvane1.Error.NoSuchEntry Connect nowhere
expect_error 'No entry is called nowhere.' Connect nowhere
expect_error io.github.corvane.Corvane1.Error.NoSuchEntry Show nowhere
expect_error org.freedesktop.DBus.Error.InvalidArgs ConnectAll db
listed_as off || fail "a refused call changed the tunnel: $(cat "$scratch/out")"

# Show opens the window again once it is closed (with Ctrl+W, as a user
# closes it); the program keeps running without it.
within 20 window_shown || fail "no window at start without a tray"
window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Corvane$' | head -n1)
DISPLAY=$display xdotool windowfocus --sync "$window" key ctrl+w
within 20 bash -c "! DISPLAY=$display xdotool search --onlyvisible --name '^Corvane\$'" ||
  fail "the window did not close"
expect_ok Show db
within 20 window_shown || fail "Show did not open the window"
expect_ok Show ''

kill -TERM "$corvane_pid"
within 20 ended "$corvane_pid" || fail "still running 20 s after SIGTERM"
wait "$corvane_pid" || true
corvane_pid=
call ListTunnels
[ "$status" != 0 ] || fail "the name outlived the program"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
