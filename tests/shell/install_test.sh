#!/usr/bin/env bash
# The per-user installer (install.sh in a release archive made by
# scripts/release.sh): it installs from the archive through a private folder
# of its own, and refuses an unpacked folder another user could have changed,
# installing nothing.
#   install_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'chmod -R u+rwX "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
chmod 700 "$scratch"

version=9.8.7
openssl genpkey -algorithm ed25519 -out "$scratch/key.pem" 2>/dev/null
# A test release holding another program; made under a umask that lets the
# group write, which must not reach the archive.
(umask 002 && bash "$source_dir/scripts/release.sh" --build "$build" --key "$scratch/key.pem" \
  --out "$scratch/site" --program "$(type -P true)" --version "$version" >"$scratch/release.log" 2>&1) \
  || { cat "$scratch/release.log" >&2; echo "FAIL: release.sh" >&2; exit 1; }
archive=$(echo "$scratch"/site/corvane-"$version"-linux-*.tar.xz)
[ -f "$archive" ] || { echo "FAIL: no archive" >&2; exit 1; }
tar -tvJf "$archive" >"$scratch/listing"
if awk '$1 !~ /^l/ && $1 ~ /^.....w|^........w/' "$scratch/listing" | grep .; then
  fail "the archive holds entries writable by group or others"
fi
if awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$scratch/listing" | grep .; then
  fail "the archive holds folders that are not 0755"
fi

# The archive checks as docs/updates.md shows them: SHA-256 and length from
# the feed, and the Ed25519 signature with openssl and the public key's base64.
verify() { # <archive> <feed>: 0 when the archive matches the feed's signed record
  local file=$1 feed=$2 key sha256 length signature
  key=$(openssl pkey -in "$scratch/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
  printf -- '-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA%s\n-----END PUBLIC KEY-----\n' "$key" \
    >"$scratch/release.pub"
  read -r sha256 length signature < <(python3 -c 'import json, sys
r = [r for r in json.load(open(sys.argv[1]))["releases"] if r["version"] == sys.argv[2]][0]
print(r["sha256"], r["length"], r["signature"])' "$feed" "$version")
  echo "$sha256  $file" | sha256sum -c - >/dev/null 2>&1 || return 1
  [ "$(stat -c %s "$file")" = "$length" ] || return 1
  printf 'corvane-release\nversion %s\nsha256 %s\nlength %s\n' "$version" "$sha256" "$length" >"$scratch/message"
  printf '%s' "$signature" | base64 -d >"$scratch/signature"
  openssl pkeyutl -verify -rawin -pubin -inkey "$scratch/release.pub" -in "$scratch/message" \
    -sigfile "$scratch/signature" >/dev/null
}
verify "$archive" "$scratch/site/feed.json" || fail "the documented check refuses the release"
cp "$archive" "$scratch/changed.tar.xz"
printf 'changed' >>"$scratch/changed.tar.xz"
! verify "$scratch/changed.tar.xz" "$scratch/site/feed.json" || fail "the documented check accepts a changed archive"
# A feed whose hash and length were made to fit the changed archive: only the
# signature stops it.
python3 - "$scratch/site/feed.json" "$scratch/changed.tar.xz" "$scratch/changed-feed.json" <<'PY'
import hashlib, json, os, sys
feed = json.load(open(sys.argv[1]))
data = open(sys.argv[2], "rb").read()
feed["releases"][0]["sha256"] = hashlib.sha256(data).hexdigest()
feed["releases"][0]["length"] = len(data)
json.dump(feed, open(sys.argv[3], "w"))
PY
! verify "$scratch/changed.tar.xz" "$scratch/changed-feed.json" || fail "the documented check accepts a changed feed record"

homes=0
fresh_home() {
  homes=$((homes + 1))
  home=$scratch/home-$homes
  mkdir -m 700 "$home"
}
run_installer() { # <args...>: install.sh for $home, output in $scratch/out
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config TMPDIR=$scratch/tmp "$@" >"$scratch/out" 2>&1
}
installed() { # <what>: the release is installed for $home and starts through current
  local what=$1 root=$home/.local/opt/corvane
  [ "$(readlink "$root/current")" = "versions/$version" ] || { fail "$what: current"; return; }
  tar -xJOf "$archive" "corvane-$version/bin/corvane" | cmp -s - "$root/current/bin/corvane" \
    || fail "$what: bin/corvane is not the release's"
  [ "$(readlink "$home/.local/bin/corvane")" = "$root/current/bin/corvane" ] || fail "$what: ~/.local/bin/corvane"
  grep -qx "Exec=\"$root/current/bin/corvane\"" "$home/.local/share/applications/corvane.desktop" \
    || fail "$what: the desktop file"
  [ -x "$root/current/bin/corvane-headless" ] || fail "$what: no bin/corvane-headless"
  grep -qx "ExecStart=\"$root/current/bin/corvane\" --headless" "$home/.config/systemd/user/corvane.service" \
    || fail "$what: the systemd user unit: $(cat "$home/.config/systemd/user/corvane.service" 2>&1)"
  if find "$root" \( ! -uid "$(id -u)" -o \( ! -type l -perm /022 \) \) | grep .; then
    fail "$what: the installation has files of others or writable by others"
  fi
}

# From the archive, as docs/updates.md shows it: the script read out of the
# archive, unpacked into a private folder that is removed afterwards.
fresh_home
mkdir -m 700 "$scratch/tmp"
if (cd "$scratch/site" && tar -xJOf "$archive" "corvane-$version/install.sh" \
      | run_installer sh -s "$(basename "$archive")"); then
  installed "from the archive"
else
  cat "$scratch/out" >&2
  fail "installing from the archive"
fi
[ -z "$(ls -A "$scratch/tmp")" ] || fail "the private folder was left: $(ls -A "$scratch/tmp")"

# From a folder of one's own that the archive was unpacked into.
fresh_home
mkdir -m 700 "$scratch/own"
tar -C "$scratch/own" -xJf "$archive"
if run_installer sh "$scratch/own/corvane-$version/install.sh"; then
  installed "from an unpacked folder of one's own"
else
  cat "$scratch/out" >&2
  fail "installing from an unpacked folder of one's own"
fi

# Folders another user could have changed. Each row: what, how the unpacked
# folder is changed (run in its parent), what the refusal names.
cases=(
  "a file the group may write|chmod g+w corvane-$version/bin/corvane|bin/corvane can be written by group or others"
  "a file others may write|chmod o+w corvane-$version/share/applications/corvane.desktop|corvane.desktop can be written by group or others"
  "a folder others may write|chmod 0777 corvane-$version/share|share can be written by group or others"
  "the release folder writable by the group|chmod 0775 corvane-$version|corvane-$version can be written by group or others"
  "a parent others may write|chmod 0777 .|can be written by group or others"
  "a sticky parent others may write, as /tmp|chmod 1777 .|is not a safe place to unpack a release"
)
if [ "$(id -u)" -eq 0 ]; then
  cases+=(
    "a file of another user|chown nobody corvane-$version/bin/corvane|bin/corvane belongs to another user (nobody)"
    "a folder of another user|chown nobody corvane-$version/share/icons|icons belongs to another user (nobody)"
    "the release folder of another user|chown nobody corvane-$version|corvane-$version belongs to another user (nobody)"
    "a parent of another user|chown nobody .|belongs to another user (nobody)"
  )
else
  echo "not root: the rows with files of another user are skipped"
fi
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r what change reason <<<"$row"
  n=$((n + 1))
  fresh_home
  parent=$scratch/unpacked-$n
  mkdir -m 700 "$parent"
  tar -C "$parent" -xJf "$archive"
  (cd "$parent" && $change)
  if run_installer sh "$parent/corvane-$version/install.sh"; then
    fail "$what: installed"
  elif ! grep -qF "$reason" "$scratch/out"; then
    cat "$scratch/out" >&2
    fail "$what: the refusal does not say \"$reason\""
  fi
  [ ! -e "$home/.local" ] || fail "$what: something was installed: $(find "$home/.local" | head -n 5)"
done

[ "$failures" = 0 ] && echo "ok"
exit "$failures"
