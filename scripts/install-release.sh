#!/bin/sh
# Installs this Corvane release for you alone, with no root rights:
#   ~/.local/opt/corvane/versions/<version>   this folder's contents
#   ~/.local/opt/corvane/current              the version that starts
#   ~/.local/bin/corvane, the menu entry and the icons, all through current
# Run it from the unpacked release: ./install.sh
# Corvane then updates itself in place when a new release is published.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
case "$version" in ''|*/*|.*) echo "install.sh: this release has no usable VERSION" >&2; exit 1 ;; esac
[ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }

data=${XDG_DATA_HOME:-$HOME/.local/share}
root=$HOME/.local/opt/corvane
umask 022
mkdir -p "$root/versions" "$HOME/.local/bin" "$data/applications"
chmod go-w "$root" "$root/versions"

# Copied beside the others, then renamed into place.
target=$root/versions/$version
if [ "$(readlink "$root/current" 2>/dev/null || true)" = "versions/$version" ] && [ -d "$target" ]; then
  echo "Corvane $version is already installed in $root."
else
  rm -rf "$target" "$target.new"
  cp -R "$here" "$target.new"
  mv "$target.new" "$target"
  ln -s "versions/$version" "$root/current.new"
  mv -T "$root/current.new" "$root/current"
fi

program=$root/current/bin/corvane
ln -sfn "$program" "$HOME/.local/bin/corvane"

# The desktop file's Exec names the program through current; quoted as the
# desktop entry format asks.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g')
EXEC_LINE="Exec=\"$quoted\"" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$here/share/applications/corvane.desktop" > "$data/applications/corvane.desktop.new"
mv "$data/applications/corvane.desktop.new" "$data/applications/corvane.desktop"

for icon in "$here"/share/icons/hicolor/*/apps/corvane.png; do
  [ -e "$icon" ] || continue
  size=$(basename "$(dirname "$(dirname "$icon")")")
  mkdir -p "$data/icons/hicolor/$size/apps"
  ln -sfn "$root/current/share/icons/hicolor/$size/apps/corvane.png" "$data/icons/hicolor/$size/apps/corvane.png"
done
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" || true

echo "Corvane $version is installed for $(id -un) in $root."
echo "Start it from the applications menu, or run $HOME/.local/bin/corvane."
