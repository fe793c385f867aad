#!/usr/bin/env bash
# The tray on real tray hosts: waybar's tray on sway (headless Wayland) and
# xfce4-panel's status tray on Xvfb, each on a session bus of its own with
# gnome-keyring, started before the program or three seconds after it.
# The watcher must list the item either way. The menu is read as these hosts
# read it, GetLayout before any AboutToShow, and must not change when opened;
# the tunnel line and Exit are clicked through Event as a host sends clicks.
# In xfce4-panel the panel's own menu is also opened and a line chosen from
# it. Pictures of the hosts go to the screenshot folder.
#   tray_hosts_test.sh <waybar|xfce4-panel> <host-first|program-first>
#                      <corvane> <tray_hosts_seed> <screenshot folder>
# sway refuses to run as root, so as root everything runs as a throwaway
# system user (made once, then reused).
set -euo pipefail
host=$1
order=$2
program=$3
seed=$4
shots=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_display.sh"
user=corvane-tray-test

skip() {
  echo "$*; skipped"
  exit 77
}
case "$host" in
  waybar) needed=(sway waybar) ;;
  xfce4-panel) needed=(xfce4-panel Xvfb xdotool import) ;;
  *) echo "unknown host $host" >&2; exit 2 ;;
esac
case "$order" in
  host-first | program-first) ;;
  *) echo "unknown order $order" >&2; exit 2 ;;
esac
for tool in "${needed[@]}" dbus-daemon gnome-keyring-daemon busctl python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Ends the test at once, with what the program and the host said.
give_up() {
  fail "$*"
  for f in "$scratch"/*.out "$log"; do
    [ -s "$f" ] || continue
    echo "--- $f" >&2
    tail -n 40 "$f" >&2
  done
  exit 1
}

scratch=$(mktemp -d /tmp/corvane-tray.XXXXXX)
# Every process started here carries this in its environment (the bus
# passes it on to what it starts), so the clean-up finds them all and only them.
token=$(basename "$scratch")
cleanup() {
  local pids=() pid attempt
  for attempt in 1 2; do
    pids=()
    for pid in $(grep -lsz "^CORVANE_TRAY_RUN=$token\$" /proc/[0-9]*/environ | cut -d/ -f3); do
      [ "$pid" != $$ ] && pids+=("$pid")
    done
    [ ${#pids[@]} = 0 ] && break
    if [ "$attempt" = 1 ]; then
      kill -TERM "${pids[@]}" 2>/dev/null || true
      for _ in $(seq 50); do
        local alive=0
        for pid in "${pids[@]}"; do
          [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] && alive=1
        done
        [ "$alive" = 0 ] && break
        sleep 0.1
      done
    else
      kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
  done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ "$(id -u)" = 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --create-home --shell /usr/sbin/nologin "$user" ||
      skip "cannot make the user $user"
  fi
  chown "$user:" "$scratch"
  as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups)
else
  as=()
  user=$(id -un)
fi
chmod 711 "$scratch"
home=$scratch/home
runtime=$scratch/runtime
log=$home/.local/state/Logs/Corvane/Corvane.log
"${as[@]}" mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
"${as[@]}" mkdir -m 700 "$runtime"
bus_address=unix:path=$runtime/bus

# The program and its seed may sit where the user cannot reach (a clone
# under /root): then they and any library of the build tree go to a copy.
program_dir=$scratch/program
lib_path=
reachable() { "${as[@]}" test -x "$1" && "${as[@]}" test -r "$1"; }
for exe in program seed; do
  path=${!exe}
  if ! reachable "$path"; then
    mkdir -p "$program_dir/lib"
    chmod 755 "$program_dir" "$program_dir/lib"
    cp "$path" "$program_dir/"
    chmod 755 "$program_dir/$(basename "$path")"
    while read -r lib; do
      reachable "$lib" && continue
      cp "$lib" "$program_dir/lib/" && chmod 644 "$program_dir/lib/$(basename "$lib")"
      lib_path=$program_dir/lib
    done < <(ldd "$path" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
    printf -v "$exe" '%s' "$program_dir/$(basename "$path")"
  fi
done

# The user's environment, nothing of ours: its own home, runtime folder and bus.
user_env=(env -i CORVANE_TRAY_RUN="$token" PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
  HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8
  XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
  DBUS_SESSION_BUS_ADDRESS="$bus_address" NO_AT_BRIDGE=1)
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!name:-}" ] && user_env+=("$name=${!name}")
done
[ -n "$lib_path" ] && user_env+=("LD_LIBRARY_PATH=$lib_path")
run=("${as[@]}" "${user_env[@]}")

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

bus() { "${run[@]}" busctl --user "$@"; }
has_name() {
  bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s "$1" 2>/dev/null |
    grep -qx 'b true'
}
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
running() { [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
ended() { ! running "$corvane_pid"; }

"${run[@]}" dbus-daemon --session --nofork --nopidfile --address="$bus_address" \
  >"$scratch/bus.out" 2>&1 &
wait_for 10 has_name org.freedesktop.DBus || give_up "the session bus did not start"
# Every message on the bus, to tell afterwards what the host asked the program.
"${run[@]}" busctl --user --json=short monitor >"$scratch/monitor.json" 2>/dev/null &
# The keyring as a desktop session has it: unlocked with a (throwaway) password.
printf pw | "${run[@]}" gnome-keyring-daemon --unlock --components=secrets >"$scratch/keyring.out" 2>&1 ||
  give_up "gnome-keyring-daemon did not start"
wait_for 10 has_name org.freedesktop.secrets || give_up "the keyring is not on the bus"

# One complete entry, so that the menu has a tunnel line. Its ssh port has
# nobody listening: connecting fails at once and keeps retrying.
"${run[@]}" "$seed" 127.0.0.1 1 18080 80 >/dev/null 2>"$scratch/seed.out" ||
  give_up "the entry could not be stored: $(cat "$scratch/seed.out")"
tunnel_line="127.0.0.1 · 18080 → 80"

# --- the hosts
at=
at_path=
menu_path=/MenuBar
display=
wayland=
start_host() {
  case "$host" in
    waybar) start_waybar ;;
    xfce4-panel) start_xfce4_panel ;;
  esac
}

start_sway() {
  cat >"$scratch/sway.config" <<'EOF'
output * resolution 1280x800 bg #303030 solid_color
xwayland disable
EOF
  chmod 644 "$scratch/sway.config"
  "${run[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=1 sway -c "$scratch/sway.config" >"$scratch/sway.out" 2>&1 &
  wayland_socket() {
    local s
    for s in "$runtime"/wayland-*; do
      [ -S "$s" ] && wayland=$(basename "$s") && return 0
    done
    return 1
  }
  if ! wait_for 20 wayland_socket; then
    cat "$scratch/sway.out" >&2
    skip "sway did not start"
  fi
}

start_waybar() {
  mkdir -p "$scratch/waybar"
  cat >"$scratch/waybar/config" <<'EOF'
{ "layer": "top", "position": "top", "height": 32, "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 8 } }
EOF
  cat >"$scratch/waybar/style.css" <<'EOF'
* { border: none; border-radius: 0; min-height: 0; }
window#waybar { background: #202020; }
EOF
  chmod -R a+rX "$scratch/waybar"
  "${run[@]}" WAYLAND_DISPLAY="$wayland" waybar -c "$scratch/waybar/config" -s "$scratch/waybar/style.css" \
    >"$scratch/waybar.out" 2>&1 &
  host_pid=$!
}

start_xvfb() {
  display=$(free_display 171 199)
  [ -n "$display" ] || skip "no free X display"
  [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
  "${run[@]}" Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.out" 2>&1 &
  if ! wait_for 20 "${run[@]}" DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1; then
    cat "$scratch/xvfb.out" >&2
    skip "Xvfb did not start"
  fi
}

start_xfce4_panel() {
  # One panel along the top with only the status tray: with a
  # configuration there, the panel asks nothing on its first start.
  local channel=$home/.config/xfce4/xfconf/xfce-perchannel-xml
  "${run[@]}" mkdir -p "$channel"
  "${run[@]}" tee "$channel/xfce4-panel.xml" >/dev/null <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array">
        <value type="double" value="0.125"/>
        <value type="double" value="0.125"/>
        <value type="double" value="0.125"/>
        <value type="double" value="1"/>
      </property>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
EOF
  "${run[@]}" DISPLAY="$display" xfce4-panel --disable-wm-check >"$scratch/xfce4-panel.out" 2>&1 &
  host_pid=$!
}

host_up() {
  if ! wait_for 30 has_name org.kde.StatusNotifierWatcher; then
    running "$host_pid" || give_up "$host ended at its start"
    give_up "$host put no StatusNotifierWatcher on the bus"
  fi
}

# --- the program
start_program() {
  if [ "$host" = waybar ]; then
    # In the sanitizer build: Qt's Wayland plugin's own leaks at exit are not
    # ours. The list goes where the user can read it.
    cp "$here/wayland-lsan.supp" "$scratch/lsan.supp"
    chmod 644 "$scratch/lsan.supp"
    "${run[@]}" WAYLAND_DISPLAY="$wayland" QT_QPA_PLATFORM=wayland \
      LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$scratch/lsan.supp" \
      "$program" >"$scratch/corvane.out" 2>&1 &
  else
    "${run[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$program" >"$scratch/corvane.out" 2>&1 &
  fi
  corvane_pid=$!
  item=org.kde.StatusNotifierItem-$corvane_pid-1
  wait_for 30 logged 'started ' || give_up "the program did not start"
}

# The names the watcher lists, one a line.
watcher_items() {
  bus --json=short get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
    python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["data"]))'
}
# The program's connections to the bus, one a line.
program_connections() {
  bus --json=short list 2>/dev/null | python3 -c '
import json, sys
pid = int(sys.argv[1])
for peer in json.load(sys.stdin):
    if peer.get("pid") == pid and peer["name"].startswith(":"):
        print(peer["name"])' "$corvane_pid"
}
# Whether the watcher lists the program's item, by its name or by one of
# its connections. The host finds the item where the watcher's line says:
# the service (a name or a connection) and the object path after it.
registered() {
  local names found
  names=$( (echo "$item"; program_connections) | paste -sd' ')
  found=$(watcher_items | awk -v names="$names" '
    BEGIN { n = split(names, name, " ") }
    { for (i = 1; i <= n; i++) if ($0 == name[i] || index($0, name[i] "/") == 1) { print; exit } }')
  [ -n "$found" ] || return 1
  at=${found%%/*}
  at_path=/${found#*/}
  [ "$found" != "$at" ] || at_path=/StatusNotifierItem
}
item_property() { bus get-property "$at" "$at_path" org.kde.StatusNotifierItem "$1" 2>&1; }

layout() {
  local answer
  answer=$(bus --json=short -- call "$at" "$menu_path" com.canonical.dbusmenu GetLayout iias 0 -1 0) || return 1
  python3 "$here/tray_bus.py" layout <<<"$answer"
}
# The visible lines as a user reads them: label, or "---" for a separator.
menu_text() {
  awk -F'\t' 'NR > 1 && $8 == 1 { print ($2 == "separator" ? "---" : $3) }' <<<"$1"
}
line_field() { awk -F'\t' -v l="$2" -v f="$3" 'NR > 1 && $3 == l { print $f; exit }' <<<"$1"; }
click() {
  bus call "$at" "$menu_path" com.canonical.dbusmenu Event isvu "$1" clicked i 0 0 >/dev/null
}
toggled() {
  local now
  now=$(layout 2>/dev/null) || return 1
  [ "$(line_field "$now" "$tunnel_line" 5)" = "$1" ]
}

# The item's name and properties, and where its menu is.
check_item() {
  has_name "$item" || fail "no $item on the bus"
  local got want
  for want in 'Id:s "corvane"' 'Title:s "Corvane"' 'Menu:o "/MenuBar"' 'ItemIsMenu:b false'; do
    got=$(item_property "${want%%:*}") || true
    [ "$got" = "${want#*:}" ] || fail "the item's ${want%%:*} is $got, not ${want#*:}"
  done
  got=$(item_property Status) || true
  [[ "$got" =~ ^s\ \"(Active|Passive|NeedsAttention)\"$ ]] || fail "the item's Status is $got"
  got=$(item_property IconPixmap) || true
  [[ "$got" =~ ^a\(iiay\)\ [1-9] ]] || fail "the item has no IconPixmap: ${got:0:80}"
  menu_path=$(item_property Menu | sed -n 's/^o "\(.*\)"$/\1/p') || true
  [ -n "$menu_path" ] || menu_path=/MenuBar
  got=$(bus get-property "$at" "$menu_path" com.canonical.dbusmenu Version 2>&1) || true
  [ "$got" = "u 3" ] || fail "the menu's Version is $got"
}

# The menu as the host reads it before it was ever opened, then again, then
# after AboutToShow: the same lines with the same ids each time.
check_menu() {
  local first second third expected
  first=$(layout) || { fail "GetLayout failed"; return; }
  expected=$(printf '%s\n' Open --- "$tunnel_line" --- Restart --- Exit)
  if [ "$(menu_text "$first")" != "$expected" ]; then
    fail "the menu read before it was opened:
$(menu_text "$first")
--- expected:
$expected"
  fi
  if [ -n "$(line_field "$first" "$tunnel_line" 1)" ]; then
    [ "$(line_field "$first" "$tunnel_line" 4)" = checkmark ] || fail "the tunnel line is no checkmark item"
    [ "$(line_field "$first" "$tunnel_line" 5)" = 0 ] || fail "the tunnel line is ticked while off"
    [ "$(line_field "$first" "$tunnel_line" 6)" -gt 0 ] || fail "the tunnel line has no state icon"
  fi
  second=$(layout) || true
  [ "$(tail -n +2 <<<"$second")" = "$(tail -n +2 <<<"$first")" ] || fail "a second GetLayout differs:
$second"
  bus call "$at" "$menu_path" com.canonical.dbusmenu AboutToShow i 0 >/dev/null || fail "AboutToShow failed"
  third=$(layout) || true
  [ "$(tail -n +2 <<<"$third")" = "$(tail -n +2 <<<"$first")" ] || fail "AboutToShow changed the menu:
$third"
  menu=$first
}

# A click on the tunnel line connects the entry when it is off (ticked, and
# the log shows it trying) and disconnects it when it is on; a second click
# undoes the first.
check_tunnel_line() {
  local id was
  id=$(line_field "$menu" "$tunnel_line" 1)
  [ -n "$id" ] || { fail "no tunnel line to click"; return; }
  was=$(line_field "$menu" "$tunnel_line" 5)
  click "$id" || { fail "Event on the tunnel line failed"; return; }
  wait_for 15 toggled $((1 - was)) || fail "the tunnel line's tick is not $((1 - was)) after a click"
  [ "$was" = 1 ] || wait_for 15 logged '127.0.0.1:1 forward ' || fail "no connection attempt in the log"
  click "$id" || { fail "the second Event on the tunnel line failed"; return; }
  wait_for 15 toggled "$was" || fail "the tunnel line's tick is not back to $was after a second click"
}

# Exit, clicked as a host clicks it: the program ends with status 0.
check_exit() {
  local id status=0
  id=$(awk -F'\t' 'NR > 1 && $3 == "Exit" { print $1; exit }' <<<"$menu")
  [ -n "$id" ] || give_up "no Exit line to click"
  click "$id" || fail "Event on Exit failed"
  wait_for 30 ended || give_up "the program is still running 30 s after Exit"
  wait "$corvane_pid" || status=$?
  [ "$status" = 0 ] || fail "the program ended with status $status after Exit"
  logged quitting || fail "no quitting line in the log"
}

# xfce4-panel on X: a right click on the icon opens the panel's own menu,
# built from the exported one, as a user opens it. Its picture shows what
# the host made of the menu. (Headless sway has no pointer to click with.)
x() { "${run[@]}" DISPLAY="$display" "$@"; }
popup=
host_menu_shown() {
  local w
  popup=
  for w in $(x xdotool search --onlyvisible --classname wrapper 2>/dev/null); do
    X= Y= WIDTH= HEIGHT=
    # The tray's windows: the icons in the panel, and the menu below it.
    eval "$(x xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9-]+$')"
    if [ "${Y:--1}" -ge 32 ] && [ "${HEIGHT:-0}" -gt 20 ] && [ "${WIDTH:-0}" -gt 20 ]; then
      popup="$X $Y $WIDTH $HEIGHT"
      return 0
    fi
  done
  return 1
}
check_host_menu() {
  [ "$host" = xfce4-panel ] || return 0
  local ix iy iw ih mx my mw mh name=tray-$host-$order-menu.png
  read -r ix iy iw ih < <(convert "$shot" -trim -format '%X %Y %w %h\n' info: | tr -d +)
  x xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 3
  wait_for 10 host_menu_shown || { fail "a right click on the icon opens no menu in the $host"; return; }
  read -r mx my mw mh <<<"$popup"
  echo "the $host's menu: ${mw}x${mh} at $mx,$my"
  if x import -window root -crop "$((mx + mw + 4))x$((my + mh + 4))+0+0" "$scratch/menu.png" >/dev/null 2>&1; then
    cp "$scratch/menu.png" "$shots/$name"
    echo "picture: $shots/$name"
  fi
  # The tunnel line chosen in the panel's menu with the keyboard, as a user
  # may: the panel sends the click, and the entry connects.
  x xdotool key Down Down Return
  no_menu() { ! host_menu_shown; }
  wait_for 10 no_menu || fail "the $host's menu stays open after a line was chosen"
  wait_for 15 toggled 1 || fail "choosing the tunnel line in the $host's menu did not tick it"
  wait_for 15 logged '127.0.0.1:1 forward ' || fail "choosing the tunnel line in the $host's menu did not connect"
}

# The host goes (as when the panel is restarted): the program notices, and
# its menu stays where it was.
no_watcher() { ! has_name org.kde.StatusNotifierWatcher; }
check_host_gone() {
  kill -TERM "$host_pid" 2>/dev/null || true
  wait_for 15 no_watcher || { fail "the watcher is still there after $host ended"; return; }
  wait_for 15 logged 'tray went away' || fail "no 'tray went away' in the log after $host ended"
}

# The host's bar, where only the tray is: one colour while it is empty,
# more once the host draws the icon.
take_picture() {
  rm -f "$shot"
  if [ "$host" = waybar ]; then
    "${run[@]}" WAYLAND_DISPLAY="$wayland" grim -g "0,0 1280x32" "$shot" >/dev/null 2>&1 || return 1
  else
    "${run[@]}" DISPLAY="$display" import -window root -crop 1280x32+0+0 "$shot" >/dev/null 2>&1 || return 1
  fi
  [ -s "$shot" ]
}
shows_icon() {
  take_picture || return 1
  [ "$(convert "$shot" -format %k info: 2>/dev/null || echo 0)" -gt 1 ]
}
check_picture() {
  local name=tray-$host-$order.png
  shot=$scratch/shot.png
  if [ "$host" = waybar ] && ! command -v grim >/dev/null; then
    echo "grim is not installed: no picture"
    return
  fi
  wait_for 15 shows_icon || fail "the $host shows no icon"
  if [ -s "$shot" ]; then
    mkdir -p "$shots"
    cp "$shot" "$shots/$name"
    echo "picture: $shots/$name"
  else
    fail "no picture of the $host"
  fi
}

case "$host" in
  waybar) start_sway ;;
  xfce4-panel) start_xvfb ;;
esac

if [ "$order" = host-first ]; then
  start_host
  host_up
  start_program
  wait_for 20 registered || fail "the watcher does not list $item: $(watcher_items | tr '\n' ' ')"
  wait_for 20 logged 'tray appeared: StatusNotifier' || fail "no 'tray appeared: StatusNotifier' in the log"
else
  start_program
  no_watcher || give_up "a watcher is on the bus before the host"
  ! logged 'tray appeared' || fail "a tray appeared before there was one: $(grep 'tray appeared' "$log")"
  # A tray host that comes later, as one does when the desktop starts after
  # the program's autostart.
  sleep 3
  start_host
  host_up
  wait_for 20 registered || fail "the watcher started later does not list $item: $(watcher_items | tr '\n' ' ')"
  wait_for 20 logged 'tray appeared: StatusNotifier' || fail "no 'tray appeared: StatusNotifier' in the log"
fi
echo "watcher lists: $(watcher_items | tr '\n' ' ')"
# Not registered: the item is looked for where it should be all the same.
[ -n "$at" ] || { at=$item; at_path=/StatusNotifierItem; }
check_item
menu=
check_menu
echo "menu read first:"
tail -n +2 <<<"$menu" | sed 's/^/  /'
check_picture
check_host_menu
# What the host asked the program so far, in order (busctl's own calls, the
# test's, left out).
bus --json=short list >"$scratch/peers.json" 2>/dev/null || true
echo "calls made to the program:"
python3 "$here/tray_bus.py" calls "$scratch/peers.json" "$item" $(program_connections) \
  <"$scratch/monitor.json" | sed 's/^/  /' || true
# Read again: a menu that only fills in when opened has its lines by now.
menu=$(layout) || true
check_tunnel_line
[ "$order" = program-first ] || check_host_gone
menu=$(layout) || true
check_exit

[ "$failures" = 0 ] || exit 1
echo "ok"
