# Sourced by the shell tests that start an X server of their own.

# Prints the first free display (":N") from $1 to $2, nothing when none is.
# A number is free when no server holds it. A server that was killed leaves
# its lock and socket behind; they are cleared here, since an X server run as
# another user could not replace them in the sticky /tmp. A number whose
# leftovers cannot be cleared is passed over.
free_display() {
  local n lock socket pid
  for n in $(seq "$1" "$2"); do
    lock=/tmp/.X$n-lock
    socket=/tmp/.X11-unix/X$n
    if [ -e "$lock" ]; then
      pid=$(tr -d ' ' <"$lock" 2>/dev/null)
      [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null || continue
      rm -f "$lock" "$socket" 2>/dev/null || continue
    elif [ -e "$socket" ]; then
      continue
    fi
    echo ":$n"
    return
  done
}

# Ends Xvfb $1 with TERM, so it takes its lock and socket away with it, and
# with KILL if it is still there after 5 s.
stop_xvfb() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

# on_private_bus TOOL... -- "$@": skips the test (status 77) unless every
# tool is there, then runs this script again inside a private session bus
# whose Secret Service is gnome-keyring, its files in a throwaway home (never
# the user's), and ends with that run's status. Returns only inside that run,
# with the keyring unlocked and "--on-private-bus" still first in "$@".
on_private_bus() {
  while [ "${1:-}" != -- ]; do
    if ! command -v "$1" >/dev/null; then
      echo "$1 is not installed; skipped"
      exit 77
    fi
    shift
  done
  shift
  if [ "${1:-}" = --on-private-bus ]; then
    echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    return
  fi
  local keyring_home status=0
  keyring_home=$(mktemp -d)
  HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
    dbus-run-session -- bash "$0" --on-private-bus "$@" || status=$?
  rm -rf "$keyring_home"
  exit "$status"
}
