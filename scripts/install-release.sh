#!/bin/sh
# Installs this Corvane release for you alone, with no root rights:
#   ~/.local/opt/corvane/versions/<version>   the release's contents
#   ~/.local/opt/corvane/current              the version that starts
#   ~/.local/bin/corvane, the menu entry and the icons, all through current
# Corvane then updates itself in place when a new release is published.
#
# From the archive (it is unpacked into a new private folder first):
#   tar -xJOf corvane-<version>-linux-<arch>.tar.xz corvane-<version>/install.sh |
#     sh -s corvane-<version>-linux-<arch>.tar.xz
# or from a folder you unpacked it into yourself:
#   sh corvane-<version>/install.sh
# A folder is installed only when it and everything in it are yours, nobody
# else may write to any of it, and nobody else may write to the folder
# holding it: otherwise another user could have swapped a file in it.
set -eu

say() { printf '%s\n' "install.sh: $*" >&2; }

# Lists what in `folder` is not the user's own or can be written by group or
# others (links carry no modes of their own), then its parent if others may
# write there. Prints nothing when the folder is fit to install from.
problems() {
  folder=$1
  uid=$(id -u)
  find "$folder" \( ! -uid "$uid" -printf '%p belongs to another user (%u)\n' \) -o \
    \( ! -type l -perm /022 -printf '%p can be written by group or others (%M)\n' \)
  parent=$(dirname "$folder")
  find "$parent" -maxdepth 0 \( \( ! -uid "$uid" ! -uid 0 \) -printf '%p belongs to another user (%u)\n' \) -o \
    \( -perm /022 -printf '%p can be written by group or others (%M)\n' \)
}

install_from() {
  here=$1
  found=$(problems "$here") || { say "$here cannot be checked"; exit 1; }
  if [ -n "$found" ]; then
    name=$(basename "$here")
    archive_name=$name-linux-$(uname -m).tar.xz
    say "refusing to install from $here:"
    printf '  %s\n' "$found" >&2
    cat >&2 <<EOF
Another user could have changed what is in it: a shared folder such as /tmp
is not a safe place to unpack a release. Let this script unpack the archive
into a private folder of its own instead:
  tar -xJOf $archive_name $name/install.sh | sh -s $archive_name
or unpack it into a folder only you can write to and run it from there:
  mkdir -m 700 ~/corvane-release
  tar -C ~/corvane-release -xJf $archive_name
  sh ~/corvane-release/$name/install.sh
EOF
    exit 1
  fi

  version=$(cat "$here/VERSION")
  case "$version" in ''|*/*|.*) say "this release has no usable VERSION"; exit 1 ;; esac
  [ -x "$here/bin/corvane" ] || { say "$here has no bin/corvane"; exit 1; }

  data=${XDG_DATA_HOME:-$HOME/.local/share}
  root=$HOME/.local/opt/corvane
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
    "$target/share/applications/corvane.desktop" > "$data/applications/corvane.desktop.new"
  mv "$data/applications/corvane.desktop.new" "$data/applications/corvane.desktop"

  # bash-completion looks in the user's data folder too.
  if [ -f "$target/share/bash-completion/completions/corvane" ]; then
    mkdir -p "$data/bash-completion/completions"
    cp "$target/share/bash-completion/completions/corvane" "$data/bash-completion/completions/corvane.new"
    mv "$data/bash-completion/completions/corvane.new" "$data/bash-completion/completions/corvane"
  fi

  # The headless service's user unit names the program through current too;
  # systemd expands "$" and "%" in it, so both are doubled.
  if [ -f "$target/share/corvane/corvane.service" ]; then
    units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user
    mkdir -p "$units"
    unit_program=$(printf '%s' "$program" | sed -e 's/[\\"]/\\&/g' -e 's/\$/$$/g' -e 's/%/%%/g')
    EXEC_LINE="ExecStart=\"$unit_program\" --headless" \
      awk '/^ExecStart=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
      "$target/share/corvane/corvane.service" > "$units/corvane.service.new"
    mv "$units/corvane.service.new" "$units/corvane.service"
  fi

  for icon in "$target"/share/icons/hicolor/*/apps/corvane.png; do
    [ -e "$icon" ] || continue
    size=$(basename "$(dirname "$(dirname "$icon")")")
    mkdir -p "$data/icons/hicolor/$size/apps"
    ln -sfn "$root/current/share/icons/hicolor/$size/apps/corvane.png" "$data/icons/hicolor/$size/apps/corvane.png"
  done
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$data/applications" || true
  fi

  echo "Corvane $version is installed for $(id -un) in $root."
  echo "Start it from the applications menu, or run $HOME/.local/bin/corvane."
}

main() {
  umask 022
  [ -n "${HOME:-}" ] || { say "HOME is not set"; exit 1; }
  if [ $# -gt 1 ]; then
    say "usage: install.sh [ARCHIVE]"
    exit 2
  fi
  if [ $# -eq 0 ]; then
    # Run from the unpacked release: the folder this script is in.
    from=$(cd "$(dirname "$0")" && pwd -P)
    if [ ! -f "$from/VERSION" ] || [ ! -f "$from/install.sh" ]; then
      say "give the release archive: install.sh corvane-<version>-linux-<arch>.tar.xz"
      exit 2
    fi
    install_from "$from"
    return
  fi

  archive=$1
  [ -f "$archive" ] || { say "$archive is not a file"; exit 1; }
  # A new folder only this user can enter; the archive's owners and modes are
  # not taken over.
  private=$(mktemp -d)
  trap 'rm -rf "$private"' EXIT
  trap 'exit 1' HUP INT TERM
  tar -C "$private" --no-same-owner --no-same-permissions -xJf "$archive"
  set -- "$private"/corvane-*
  if [ $# -ne 1 ] || [ ! -d "$1" ] || [ -L "$1" ]; then
    say "$archive does not hold one corvane-<version> folder"
    exit 1
  fi
  install_from "$1"
}

# Everything above is read before anything runs, so the script can come
# through a pipe, and nothing it starts reads the rest of it.
main "$@" </dev/null
