#!/usr/bin/env bash
# Fails when a file under src/ includes a folder of a higher layer. The
# layers, lowest first; a folder may include its own layer and lower ones.
#   scripts/check-layers.sh [src-folder]
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
layers=(language platform ssh store engine app update views windows shell)

rank() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}

status=0
for folder in "$src"/*/; do
  name=$(basename "$folder")
  own=$(rank "$name")
  if [ "$own" -lt 0 ]; then
    echo "src/$name: a folder outside the layer table"
    status=1
    continue
  fi
  while IFS=: read -r file line target; do
    other=$(rank "$target")
    if [ "$other" -lt 0 ] || [ "$other" -gt "$own" ]; then
      echo "${file#"$src"/}:$line: includes \"$target/…\", a higher layer than $name"
      status=1
    fi
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z_]+/' "$folder" |
    sed -E 's/^([^:]+):([0-9]+):.*"([A-Za-z_]+)\/$/\1:\2:\3/')
done
if [ "$status" -eq 0 ]; then
  echo "layers: every include points to its own layer or a lower one"
fi
exit "$status"
