#!/usr/bin/env bash
# Runs the demo steps in demo/ in order. Each step is a script demo/NN-name.sh that gets the
# build folder and a shared output folder, prints what it did and where its results went.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
out=${DEMO_OUT:-$top/demo-out}
rm -rf "$out"
mkdir -p "$out"
export QORU_BUILD="$build" QORU_TOP="$top" DEMO_OUT="$out"
status=0
for step in "$top"/demo/[0-9][0-9]-*.sh; do
  [ -e "$step" ] || continue
  echo "=== demo step: $(basename "$step" .sh)"
  if ! bash "$step"; then
    echo "!!! demo step $(basename "$step") failed" >&2
    status=1
  fi
done
echo "=== demo results are in $out"
exit $status
