#!/usr/bin/env bash
# The script commands (corvane list, connect, wait, add, ...) against the
# real program with its window on a private X server, a real sshd on
# loopback, and the session's keyring on a private session bus.
#   command_line_test.sh <corvane executable>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
on_private_bus Xvfb dbus-run-session gnome-keyring-daemon /usr/sbin/sshd ssh-keygen python3 -- "$@"
shift
program=$1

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
cleanup() {
  # TERM first, so that the program ends its ssh children itself.
  if [ -n "$corvane_pid" ]; then
    kill -TERM "$corvane_pid" 2>/dev/null || true
    within 10 ended "$corvane_pid" || kill -KILL "$corvane_pid" 2>/dev/null || true
  fi
  [ -z "$sshd_pid" ] || kill -KILL "$sshd_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || stop_xvfb "$xvfb_pid"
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
# Runs the command line as the program's user; status in $status, output in
# $scratch/out and $scratch/err. No command here may take two minutes: one
# that does fails with status 124 rather than holding the test to its end.
corvane() {
  status=0
  timeout -k 5 120 env -u WAYLAND_DISPLAY -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 LANGUAGE= LC_ALL= \
    "$program" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}
expect() {
  local want=$1
  shift
  corvane "$@"
  [ "$status" = "$want" ] ||
    fail "corvane $*: status $status, not $want; out: $(cat "$scratch/out"); err: $(cat "$scratch/err")"
}
# A field of the --json object of the entry called $1 in $scratch/out.
field() {
  python3 -c 'import json,sys; d=[e for e in json.load(open(sys.argv[1])) if e["name"]==sys.argv[2]]; print(d[0][sys.argv[3]] if d else "absent")' \
    "$scratch/out" "$1" "$2"
}

# Nothing runs yet: status 4 for every command that needs the running copy.
expect 4 list
grep -q 'Corvane is not running' "$scratch/err" || fail "no sentence for 4: $(cat "$scratch/err")"

# Wrong usage is told before anything is asked: status 2, nothing on stdout.
while IFS='|' read -r args; do
  # shellcheck disable=SC2086
  expect 2 $args
  [ ! -s "$scratch/out" ] || fail "corvane $args printed on stdout"
  grep -q 'corvane --help' "$scratch/err" || fail "corvane $args: no hint: $(cat "$scratch/err")"
done <<'CASES'
list db
list --all
status --timeout 3
connect
connect db --all
disconnect
wait
wait db --timeout
wait db --timeout soon
wait db --timeout -1
show a b
remove
remove a b
key-line
add --server h --forward 1:2
add --name x --forward 1:2
add --name x --server h
add --name x --server h --forward 1:2 --socks 3
add --name x --server h --forward 8080
add --name x --server h --forward 1:[fd00::5:2
add --name x --server h --socks 1 --login password
add --name x --server h --socks 1 --new-key --login ssh
CASES

# A real sshd on loopback that lets in the keys the test puts in.
sshd_dir="$scratch/sshd"
mkdir -p "$sshd_dir" /run/sshd 2>/dev/null || mkdir -p "$sshd_dir"
ssh-keygen -q -t ed25519 -N '' -C host -f "$sshd_dir/host_key"
: >"$sshd_dir/authorized_keys"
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
/usr/sbin/sshd -D -e -f "$sshd_dir/sshd_config" 2>"$sshd_dir/log" &
sshd_pid=$!
within 20 python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$ssh_port),1)" 2>/dev/null ||
  { fail "sshd did not start: $(cat "$sshd_dir/log")"; exit 1; }

display=$(free_display 171 199)
[ -n "$display" ] || { echo "no free X display number; skipped"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
within 10 test -e "/tmp/.X11-unix/X${display#:}" || { echo "Xvfb did not start; skipped"; exit 77; }

env -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  "$program" >"$scratch/program.out" 2>&1 &
corvane_pid=$!
answers() {
  corvane list
  [ "$status" = 0 ]
}
within 60 answers || { fail "the running copy never answered: $(cat "$scratch/err")"; exit 1; }

user=$(id -un)
local_port=$(free_port)

# add: the key line on stdout, the entry in the list, off.
expect 0 add --name db --server 127.0.0.1 --ssh-port "$ssh_port" --user "$user" \
  --forward "$local_port:127.0.0.1:9"
grep -q '127.0.0.1:9.* ssh-ed25519 ' "$scratch/out" ||
  fail "add printed no key line: $(cat "$scratch/out")"
cat "$scratch/out" >>"$sshd_dir/authorized_keys"
expect 0 key-line db
grep -qxF "$(tail -n1 "$sshd_dir/authorized_keys")" "$scratch/out" || fail "key-line differs from add's line"

expect 0 list --json
[ "$(field db kind)" = forward ] || fail "kind $(field db kind)"
[ "$(field db server)" = 127.0.0.1 ] || fail "server $(field db server)"
[ "$(field db sshPort)" = "$ssh_port" ] || fail "sshPort $(field db sshPort)"
[ "$(field db localPort)" = "$local_port" ] || fail "localPort $(field db localPort)"
[ "$(field db remotePort)" = 9 ] || fail "remotePort $(field db remotePort)"
[ "$(field db targetHost)" = 127.0.0.1 ] || fail "targetHost $(field db targetHost)"
[ "$(field db listen)" = loopback ] || fail "listen $(field db listen)"
[ "$(field db state)" = off ] || fail "state $(field db state)"
[ "$(field db reason)" = None ] || fail "reason $(field db reason)"
expect 0 list
grep -q "^db .*127.0.0.1:$ssh_port" "$scratch/out" || fail "list's table: $(cat "$scratch/out")"

expect 1 status db

# The three ends of a wait: connected, failed for good, out of time.
expect 0 connect db
expect 0 wait db --timeout 60
expect 0 status db --json
[ "$(field db state)" = connected ] || fail "after wait: $(cat "$scratch/out")"
expect 0 status db

expect 0 add --name stranger --server 127.0.0.1 --ssh-port "$ssh_port" --user "$user" --socks "$(free_port)"
expect 0 connect stranger
expect 1 wait db stranger --timeout 60
grep -q '^corvane: stranger: .*refused the key' "$scratch/err" || fail "failed wait said: $(cat "$scratch/err")"
expect 1 status

expect 0 add --name idle --server 127.0.0.1 --ssh-port "$ssh_port" --reverse-socks "$(free_port)"
expect 3 wait idle --timeout 0.5
grep -q 'idle' "$scratch/err" || fail "timeout named nothing: $(cat "$scratch/err")"

expect 0 disconnect db
expect 1 status db --json
[ "$(field db state)" = off ] || fail "after disconnect: $(field db state)"
expect 0 connect --all
expect 0 disconnect --all

# add's refusals change nothing.
expect 0 list --json
before=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$scratch/out")
expect 1 add --name DB --server example.org --socks 1080
grep -q 'Another entry already has the name DB' "$scratch/err" || fail "taken name: $(cat "$scratch/err")"
expect 1 add --name other --server example.org --ssh-port 99999 --socks 1080
grep -q 'SSH port: 99999 is not valid' "$scratch/err" || fail "bad port: $(cat "$scratch/err")"
expect 1 add --name other --server -oProxyCommand=x --socks 1080
echo "not a key" >"$scratch/not-a-key"
chmod 600 "$scratch/not-a-key"
expect 1 add --name other --server example.org --socks 1080 --key-file "$scratch/not-a-key"
grep -q 'not an OpenSSH private key' "$scratch/err" || fail "not a key: $(cat "$scratch/err")"
ssh-keygen -q -t ed25519 -N '' -C mine -f "$scratch/mine"
chmod 644 "$scratch/mine"
expect 1 add --name other --server example.org --socks 1080 --key-file "$scratch/mine"
grep -q 'chmod 600' "$scratch/err" || fail "readable key file: $(cat "$scratch/err")"
expect 0 list --json
after=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$scratch/out")
[ "$before" = "$after" ] || fail "a refused add changed the list: $before then $after"

chmod 600 "$scratch/mine"
expect 0 add --name mine --server example.org --reverse '8022:[fd00::5]:22' --listen all \
  --key-file "$scratch/mine"
grep -qF "$(cut -d' ' -f2 "$scratch/mine.pub")" "$scratch/out" || fail "not the file's key: $(cat "$scratch/out")"
expect 1 status mine --json
[ "$(field mine kind)" = reverse ] || fail "reverse kind $(field mine kind)"
[ "$(field mine targetHost)" = fd00::5 ] || fail "bracketed target $(field mine targetHost)"
[ "$(field mine listen)" = all ] || fail "listen $(field mine listen)"

expect 0 add --name via-ssh --server example.org --socks 1081 --login ssh
[ ! -s "$scratch/out" ] || fail "an ssh login printed a key line"
expect 1 key-line via-ssh
grep -q 'SSH setup' "$scratch/err" || fail "key-line of an ssh login: $(cat "$scratch/err")"

# Entries that are not there: 5, and nothing done.
for args in "connect nope" "disconnect db nope" "wait nope" "status nope" "show nope" \
  "remove nope" "key-line nope"; do
  # shellcheck disable=SC2086
  expect 5 $args
  grep -q 'No entry is called nope' "$scratch/err" || fail "corvane $args: $(cat "$scratch/err")"
done
expect 1 status db --json
[ "$(field db state)" = off ] || fail "a refused disconnect list touched db"

expect 0 show db
expect 0 show

# Bash completes entry names from the running copy's list.
mkdir -p "$scratch/bin"
ln -s "$program" "$scratch/bin/corvane"
complete_words() {
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" \
    PATH="$scratch/bin:$PATH" bash -c '
      . "$1"
      COMP_WORDS=(corvane "$2" "$3"); COMP_CWORD=2
      _corvane; printf "%s\n" "${COMPREPLY[@]}"' _ "$here/../../resources/linux/corvane.bash-completion" "$@"
}
completed=$(complete_words connect vi)
[ "$completed" = via-ssh ] || fail "completion of 'connect vi' gave: $completed"
completed=$(complete_words wait --t)
[ "$completed" = --timeout ] || fail "completion of 'wait --t' gave: $completed"

expect 0 remove db
expect 0 list --json
[ "$(field db state)" = absent ] || fail "db still listed after remove"
expect 5 status db

# Closing the program ends every command's answers: nothing runs for the user.
kill -TERM "$corvane_pid"
within 20 ended "$corvane_pid" || fail "still running 20 s after SIGTERM"
wait "$corvane_pid" || true
corvane_pid=
expect 4 status

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
