#!/usr/bin/env bash
# The Debian package: made with cpack from the build, checked by lintian,
# desktop-file-validate and appstreamcli, installed on this machine, started
# as installed, and removed again.
#   package_test.sh <build-dir> <end-to-end test program>
set -euo pipefail
build=$1
end_to_end=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "installing a package needs root; skipped"
  exit 77
fi
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg -r corvane >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/corvane_${version}_${arch}.deb"
rm -f "$deb"
# Made under a umask that lets the group write, as on many desktops: the
# package's folders must still be 0755.
(cd "$build" && umask 002 && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack"; exit 1; }
[ -f "$deb" ] || { fail "no $deb"; exit 1; }

# What it holds.
dpkg-deb -c "$deb" >"$scratch/contents"
grep '^d' "$scratch/contents" >"$scratch/folders" || fail "the package has no folders"
if grep -v '^drwxr-xr-x ' "$scratch/folders" >"$scratch/odd-folders"; then
  cat "$scratch/odd-folders" >&2
  fail "folders in the package that are not 0755"
fi
for path in ./usr/bin/corvane ./usr/bin/corvane-headless ./usr/lib/systemd/user/corvane.service \
    ./usr/share/applications/corvane.desktop \
    ./usr/share/bash-completion/completions/corvane \
    ./usr/share/icons/hicolor/256x256/apps/corvane.png \
    ./usr/share/metainfo/io.github.corvane.Corvane.metainfo.xml \
    ./usr/share/dbus-1/interfaces/io.github.corvane.Corvane1.xml \
    ./usr/share/man/man1/corvane.1.gz ./usr/share/doc/corvane/copyright \
    ./usr/share/doc/corvane/changelog.gz; do
  grep -q " $path\$" "$scratch/contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in openssh-client libqt6core6 libssl3 libarchive13; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
case "$(dpkg-deb -f "$deb" Recommends)" in *gnome-keyring*) ;; *) fail "no Secret Service recommended" ;; esac

# The checkers: lintian fails on errors and on warnings (the package has no
# overrides; a warning that must stay gets one, with its reason).
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1; then
  cat "$scratch/lintian" >&2
  fail "lintian"
fi
! grep -q 'non-standard-dir-perm' "$scratch/lintian" || fail "lintian: non-standard-dir-perm"
dpkg-deb -x "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/corvane.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/io.github.corvane.Corvane.metainfo.xml" \
  >"$scratch/appstream" 2>&1 || { cat "$scratch/appstream" >&2; fail "appstreamcli"; }
man -l "$scratch/root/usr/share/man/man1/corvane.1.gz" >/dev/null 2>"$scratch/man" || fail "man page"
[ ! -s "$scratch/man" ] || { cat "$scratch/man" >&2; fail "man page warnings"; }

# Installed on this machine, it answers, starts without an update channel and
# writes an autostart entry for itself.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/apt" 2>&1 \
  || { cat "$scratch/apt" >&2; fail "apt-get install"; exit 1; }
installed=1
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/corvane --version)" = "Corvane $version" ] || fail "--version"
# Its systemd user unit names the installed program, and systemd takes it.
grep -qx 'ExecStart=/usr/bin/corvane --headless' /usr/lib/systemd/user/corvane.service ||
  fail "the unit starts $(grep ^ExecStart /usr/lib/systemd/user/corvane.service)"
if ! systemd-analyze verify /usr/lib/systemd/user/corvane.service >"$scratch/unit" 2>&1 ||
  [ -s "$scratch/unit" ]; then
  cat "$scratch/unit" >&2
  fail "systemd-analyze verify"
fi
CORVANE_INSTALLED_PROGRAM=/usr/bin/corvane "$end_to_end" \
  --gtest_filter='EndToEndTest.theInstalledPackage*' --gtest_also_run_disabled_tests \
  >"$scratch/e2e" 2>&1 || { cat "$scratch/e2e" >&2; fail "the installed program"; }
grep -q '\[  PASSED  \] 1 test' "$scratch/e2e" || { cat "$scratch/e2e" >&2; fail "the installed program's test did not run"; }

dpkg -r corvane >/dev/null 2>&1 || fail "dpkg -r"
installed=0
[ ! -e /usr/bin/corvane ] || fail "/usr/bin/corvane left after removal"

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
