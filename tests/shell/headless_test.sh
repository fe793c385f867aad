#!/usr/bin/env bash
# The headless service as systemd starts it: the user unit passes
# systemd-analyze verify, its own ExecStart line runs the program with no
# display, no interface library is loaded, the store's key comes from a key
# file the user made (and a loose one is refused), a tunnel added and
# connected from the command line carries data to a real sshd, D-Bus answers
# on a session bus without a keyring, and SIGTERM ends it within 3 s with no
# ssh left behind.
#   headless_test.sh <build-dir> <corvane executable> <man page>
set -euo pipefail
build=$1
program=$2
manpage=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
service_pid=
sshd_pid=
cleanup() {
  [ -n "$service_pid" ] && kill -KILL "$service_pid" 2>/dev/null || true
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The unit as installed, pointed at this build's program for the checks.
unit="$scratch/corvane.service"
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$build/corvane.service" >"$unit"
grep -qx "ExecStart=$program --headless" "$unit" || fail "the unit's ExecStart is $(grep ^ExecStart "$unit")"
grep -qx 'Type=exec' "$unit" || fail "the unit is not Type=exec"
grep -qx 'Restart=on-failure' "$unit" || fail "the unit does not restart on failure"
mkdir -p "$scratch/man/man1"
cp "$manpage" "$scratch/man/man1/corvane.1"
if ! MANPATH="$scratch/man" systemd-analyze verify "$unit" >"$scratch/verify" 2>&1 ||
  [ -s "$scratch/verify" ]; then
  fail "systemd-analyze verify: $(cat "$scratch/verify")"
fi
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")

home="$scratch/home"
mkdir -p "$home" "$scratch/run"
chmod 700 "$scratch/run"
# What a service of a machine without a desktop has: no display, and for
# the first part no session bus either.
headless_env=(env -i PATH=/usr/bin:/bin HOME="$home" USER="$(id -un)" LANG=C.UTF-8
  XDG_RUNTIME_DIR="$scratch/run")
run() {
  status=0
  "${headless_env[@]}" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}

# No keyring and no key file: a sentence saying what to do, status 1.
run $exec_line
[ "$status" = 1 ] || fail "status $status without a key"
grep -q 'corvane key-file create' "$scratch/err" || fail "no advice without a key: $(cat "$scratch/err")"

# The key file, made on the user's word, for them alone; never replaced.
keyfile="$home/.config/Corvane/store.key"
run "$program" key-file create
[ "$status" = 0 ] || fail "key-file create: status $status: $(cat "$scratch/err")"
[ "$(stat -c %a "$keyfile" 2>/dev/null)" = 600 ] || fail "key file mode $(stat -c %a "$keyfile" 2>&1)"
[ "$(stat -c %U "$keyfile")" = "$(id -un)" ] || fail "key file owner $(stat -c %U "$keyfile")"
before=$(cat "$keyfile")
run "$program" key-file create
[ "$status" = 1 ] || fail "a second key-file create: status $status"
[ "$(cat "$keyfile")" = "$before" ] || fail "a second key-file create replaced the key"

# A key file others can read, or one of another user, is refused.
for spoil in "chmod 644" "chown nobody"; do
  $spoil "$keyfile"
  run $exec_line
  [ "$status" = 1 ] || fail "$spoil: status $status"
  grep -q 'will not use the key file' "$scratch/err" || fail "$spoil: $(cat "$scratch/err")"
  chmod 600 "$keyfile"
  chown "$(id -un)" "$keyfile"
done

# A real sshd on loopback for the tunnel.
ssh_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
local_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
: >"$scratch/authorized_keys"
cat >"$scratch/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $scratch/host_key
AuthorizedKeysFile $scratch/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
AllowTcpForwarding yes
EOF
/usr/sbin/sshd -f "$scratch/sshd_config" -D -e 2>"$scratch/sshd.log" &
sshd_pid=$!

# The service from the unit's line, on a session bus without a keyring.
bus_address="unix:path=$scratch/run/bus"
dbus-daemon --session --address="$bus_address" --nofork --nopidfile --print-address=3 \
  3>"$scratch/bus-address" >/dev/null 2>&1 &
bus_pid=$!
trap 'kill "$bus_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 100); do [ -s "$scratch/bus-address" ] && break; sleep 0.1; done
headless_env+=(DBUS_SESSION_BUS_ADDRESS="$bus_address")
"${headless_env[@]}" $exec_line >"$scratch/service.out" 2>"$scratch/service.err" &
service_pid=$!
started=0
for _ in $(seq 1 200); do
  grep -q ' started ' "$scratch/service.err" && { started=1; break; }
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
[ "$started" = 1 ] || fail "the service did not start: $(cat "$scratch/service.err")"
grep -q ' started ' "$home/.local/state/Logs/Corvane/Corvane.log" ||
  fail "the log file lacks what stderr said"

# No interface library in the process at all.
if grep -E 'libQt6(Widgets|Gui)' "/proc/$service_pid/maps" >/dev/null; then
  fail "an interface library is loaded: $(grep -oE 'libQt6(Widgets|Gui)[^ ]*' "/proc/$service_pid/maps" | sort -u)"
fi

# A tunnel added, connected and waited for from the command line.
run "$program" add --name db --server 127.0.0.1 --ssh-port "$ssh_port" --user "$(id -un)" \
  --forward "$local_port:localhost:$ssh_port"
[ "$status" = 0 ] || fail "add: status $status: $(cat "$scratch/err")"
grep -E '^restrict,port-forwarding' "$scratch/out" >>"$scratch/authorized_keys" ||
  fail "add printed no authorized_keys line: $(cat "$scratch/out")"
run "$program" connect db
[ "$status" = 0 ] || fail "connect: status $status: $(cat "$scratch/err")"
run "$program" wait db --timeout 30
[ "$status" = 0 ] || fail "wait: status $status: $(cat "$scratch/err")"
banner=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$local_port; head -c 7 <&3" || true)
[ "$banner" = "SSH-2.0" ] || fail "the tunnel carried '$banner'"

# D-Bus on the session bus that is there.
listed=$("${headless_env[@]}" gdbus call --session --dest io.github.corvane.Corvane \
  --object-path /io/github/corvane/Corvane --method io.github.corvane.Corvane1.ListTunnels 2>&1 || true)
case "$listed" in
*"'state': <'connected'>"*) ;;
*) fail "ListTunnels said: $listed" ;;
esac

# SIGTERM: the ordinary quit, within 3 s, status 0, no ssh left.
agent_dirs=$(ls -d "$scratch/run"/Corvane-* 2>/dev/null || true)
kill -TERM "$service_pid"
ended=0
for _ in $(seq 1 30); do
  kill -0 "$service_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
status=0
if [ "$ended" = 1 ]; then
  wait "$service_pid" || status=$?
  [ "$status" = 0 ] || fail "status $status after SIGTERM"
else
  fail "still running 3 s after SIGTERM"
fi
service_pid=
for dir in $agent_dirs; do
  if pgrep -f "$dir" >/dev/null; then
    fail "processes left behind: $(pgrep -af "$dir")"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "headless service: all checks passed"
