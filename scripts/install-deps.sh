#!/usr/bin/env bash
# Installs from Debian's packages whatever the build, the program and the
# tests need and the machine lacks. Safe to run again: it installs nothing
# when everything is present.
set -euo pipefail

packages=(
  # build
  cmake make g++ pkg-config
  # libraries
  qt6-base-dev libssl-dev qtkeychain-qt6-dev libsecret-1-0 libarchive-dev
  # tests; the widget tests draw text, so a font must be there
  libgtest-dev libgmock-dev fonts-dejavu-core
  # the real peers the program and the tests talk to
  openssh-client openssh-server
  # a real SOCKS client for the proxy tunnels
  curl
  # the update tests' HTTPS server, its certificates and release archives
  python3 openssl xz-utils
  # a private session bus with gnome-keyring's Secret Service for the keychain,
  # and a notification server for the desktop notifications
  dbus gnome-keyring libsecret-tools python3-dbusmock
  # the network-loss tests: ip(8) and unshare(1) make a network namespace of
  # the test's own (minimal images lack iproute2)
  iproute2 util-linux
  # a real X server with a tray host for the window and tray tests
  xvfb trayer xdotool imagemagick
  # Wayland: the compositor for the Wayland test and Qt's plugin for sessions
  weston qt6-wayland
  # real tray hosts: sway (headless) with waybar's tray, xfce4-panel's status
  # tray beside xfwm4 on Xvfb
  sway waybar xfce4-panel xfwm4
  # the pictures of waybar's bar, and busctl for reading what the hosts ask
  grim systemd
  # the accessibility bus and a client that walks the tree as a screen reader does
  at-spi2-core python3-pyatspi
  # a second ssh server that nobody here configured
  dropbear-bin
  # the Debian package's checks
  lintian desktop-file-utils appstream
  # the libFuzzer targets (scripts/fuzz.sh): clang and its fuzzer runtime
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
