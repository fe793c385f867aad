#!/usr/bin/env bash
# The program as installed and as started where there is no display.
#   program_test.sh <build-dir> <corvane executable>
set -euo pipefail
build=$1
program=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# cmake --install puts the program, its desktop file and its icons in place.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/corvane" ] || fail "bin/corvane not installed"
desktop="$scratch/prefix/share/applications/corvane.desktop"
if [ -f "$desktop" ]; then
  for line in 'Type=Application' 'Name=Corvane' 'Exec=corvane' 'Icon=corvane'; do
    grep -qx "$line" "$desktop" || fail "corvane.desktop lacks $line"
  done
else
  fail "corvane.desktop not installed"
fi
interface="$scratch/prefix/share/dbus-1/interfaces/io.github.corvane.Corvane1.xml"
if [ -f "$interface" ]; then
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$interface" ||
    fail "io.github.corvane.Corvane1.xml is not well-formed"
else
  fail "io.github.corvane.Corvane1.xml not installed"
fi
completion="$scratch/prefix/share/bash-completion/completions/corvane"
[ -f "$completion" ] || fail "no bash completion installed"
bash -n "$completion" || fail "the bash completion does not parse"
for size in 16 32 48 128 256; do
  icon="$scratch/prefix/share/icons/hicolor/${size}x${size}/apps/corvane.png"
  if [ -f "$icon" ]; then
    got=$(identify -format '%wx%h' "$icon")
    [ "$got" = "${size}x${size}" ] || fail "$icon is $got"
  else
    fail "no ${size}x${size} icon"
  fi
done

# Without a display it says so in a sentence and ends with status 1, before
# Qt gets to abort.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$scratch/home" \
  XDG_RUNTIME_DIR="$scratch" "$program" >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 1 ] || fail "status $status without a display"
grep -q 'Corvane needs a graphical desktop' "$scratch/err" || fail "no plain message: $(cat "$scratch/err")"
[ ! -e "$scratch/home/.local/share/Corvane" ] || fail "made its data folder without a display"

# Its options answer without a display: --help and --version end with 0,
# anything unknown is explained and ends with 2.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$scratch/home" \
    "$program" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
}
run --version
[ "$status" = 0 ] || fail "--version: status $status"
[ "$(cat "$scratch/out")" = "Corvane $version" ] || fail "--version said: $(cat "$scratch/out")"
run --help
[ "$status" = 0 ] || fail "--help: status $status"
grep -q -- '--version' "$scratch/out" || fail "--help lists no --version: $(cat "$scratch/out")"
grep -q '^Usage: corvane' "$scratch/out" || fail "--help has no usage line: $(cat "$scratch/out")"
for bad in --bogus -x stray; do
  run "$bad"
  [ "$status" = 2 ] || fail "$bad: status $status"
  name=${bad#--}
  name=${name#-}
  grep -q -- "'$name'" "$scratch/err" || fail "$bad: not named in: $(cat "$scratch/err")"
  grep -q "corvane --help" "$scratch/err" || fail "$bad: no hint in: $(cat "$scratch/err")"
  [ ! -s "$scratch/out" ] || fail "$bad: printed on stdout"
done
[ ! -e "$scratch/home/.local/share/Corvane" ] || fail "the options made its data folder"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
