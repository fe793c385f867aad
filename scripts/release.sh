#!/usr/bin/env bash
# Makes a signed release of Corvane for the per-user installation and adds it
# to an update feed (docs/updates.md).
#
#   scripts/release.sh --build DIR --key KEY.pem --out DIR [--notes TEXT]
#                      [--program FILE --version V]
#
#   --build    a build configured with CORVANE_UPDATE_FEED and
#              CORVANE_UPDATE_PUBLIC_KEY (cmake --install is run on it)
#   --key      the Ed25519 private key (PEM) whose public half the build holds;
#              it never belongs in the repository
#   --out      where the archive goes and feed.json is written or updated;
#              publish the folder's contents at the feed's address
#   --program, --version  package another program as the given version
#              (test releases; the build's own key check is skipped)
#
#   scripts/release.sh --refresh --key KEY.pem --out DIR
#
#   issues the feed in DIR anew (the time now, signed again) with the same
#   releases. Installed copies say so when no feed newer than 14 days comes,
#   so a feed with no new release is refreshed at least every week or two.
set -euo pipefail

build= key= out= notes= program= version= refresh=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --refresh) refresh=1; shift ;;
    *) echo "release.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
# The feed is signed whole, over its exact bytes, in feed.json.sig beside it:
# copies that read only feed.json (and each release's own signature) still
# update, and newer ones refuse a feed that is not signed or is older than
# one they took.
sign_feed() {
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$out/feed.json" -out "$stage/feed.sig"
  openssl pkey -in "$key" -pubout -out "$stage/feed-public.pem"
  openssl pkeyutl -verify -rawin -pubin -inkey "$stage/feed-public.pem" -in "$out/feed.json" \
    -sigfile "$stage/feed.sig" >/dev/null
  base64 -w0 "$stage/feed.sig" > "$out/feed.json.sig.new"
  echo >> "$out/feed.json.sig.new"
  mv "$out/feed.json.sig.new" "$out/feed.json.sig"
}

if [ -n "$refresh" ] && [ -n "$key" ] && [ -n "$out" ] && [ -f "$out/feed.json" ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  python3 - "$out/feed.json" <<'PY'
import datetime, json, os, sys
path = sys.argv[1]
with open(path) as f:
    feed = json.load(f)
feed["issued"] = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
with open(path + ".new", "w") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
os.replace(path + ".new", path)
PY
  sign_feed
  echo "$out/feed.json issued anew and signed"
  exit 0
fi
if [ -z "$build" ] || [ -z "$key" ] || [ -z "$out" ]; then
  echo "usage: release.sh --build DIR --key KEY.pem --out DIR [--notes TEXT] [--program FILE --version V]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "release.sh: $build is not a build folder" >&2; exit 1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n1; }

public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64 -w0)
if [ -z "$program" ]; then
  built_key=$(cached CORVANE_UPDATE_PUBLIC_KEY)
  feed=$(cached CORVANE_UPDATE_FEED)
  if [ "$built_key" != "$public" ]; then
    echo "release.sh: the build's CORVANE_UPDATE_PUBLIC_KEY is not the public half of $key ($public)" >&2
    exit 1
  fi
  case "$feed" in
    https://*) ;;
    *) echo "release.sh: the build has no https CORVANE_UPDATE_FEED" >&2; exit 1 ;;
  esac
fi
[ -n "$version" ] || version=$(cached CMAKE_PROJECT_VERSION)
case "$version" in
  ''|*/*|.*) echo "release.sh: no usable version" >&2; exit 1 ;;
esac

arch=$(uname -m)
name="corvane-$version"
archive="$name-linux-$arch.tar.xz"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/$name" --strip >/dev/null
if [ -n "$program" ]; then
  install -m 0755 "$program" "$stage/$name/bin/corvane"
  strip "$stage/$name/bin/corvane"
fi
install -m 0755 "$here/install-release.sh" "$stage/$name/install.sh"
printf '%s\n' "$version" > "$stage/$name/VERSION"
chmod -R u+rwX,go+rX,go-w "$stage/$name"

mkdir -p "$out"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name --mtime=@0 \
  -cJf "$out/$archive" "$name"

sha=$(sha256sum "$out/$archive" | cut -d' ' -f1)
length=$(stat -c %s "$out/$archive")
printf 'corvane-release\nversion %s\nsha256 %s\nlength %s\n' "$version" "$sha" "$length" > "$stage/message"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$stage/message" -out "$stage/signature"
openssl pkey -in "$key" -pubout -out "$stage/public.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$stage/public.pem" -in "$stage/message" \
  -sigfile "$stage/signature" >/dev/null
signature=$(base64 -w0 "$stage/signature")

python3 - "$out/feed.json" "$version" "$archive" "$length" "$sha" "$signature" "$notes" <<'PY'
import datetime, json, os, sys
path, version, archive, length, sha, signature, notes = sys.argv[1:8]
feed = {"format": 1, "releases": []}
if os.path.exists(path):
    with open(path) as f:
        feed = json.load(f)
record = {"version": version, "archive": archive, "length": int(length),
          "sha256": sha, "signature": signature}
if notes:
    record["notes"] = notes
releases = [r for r in feed.get("releases", []) if r.get("version") != version]
releases.insert(0, record)
issued = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
feed = {"format": 1, "issued": issued, "releases": releases}
with open(path + ".new", "w") as f:
    json.dump(feed, f, indent=2)
    f.write("\n")
os.replace(path + ".new", path)
PY
sign_feed
echo "$out/$archive ($length bytes, sha256 $sha) added to $out/feed.json"
