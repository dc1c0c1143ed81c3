#!/usr/bin/env bash
# Packs a colour look into a filter model for the pre-processor.
#   scripts/make_filter.sh LOOK.cube|LOOK.png "Display name" OUT.model
# LOOK.cube: a 3-D .cube text (LUT_3D_SIZE 2..64) as colour-grading programs export it.
# LOOK.png:  a 512x512 lookup image (8x8 tiles of 64x64, blue picks the tile, red runs along x and
#            green along y), e.g. a neutral lookup.png graded in a photo editor.
# Copy OUT.model into vppres/filters/ and add a line to the st_filter list of
# vppres/VppConfig.xml (the script prints it).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 LOOK.cube|LOOK.png \"Display name\" OUT.model" >&2
  exit 2
fi
look=$1 name=$2 out=$3
[ -f "$look" ] || { echo "no such file: $look" >&2; exit 1; }
# The name goes into JSON and XML as it is: keep it to plain printable text.
if ! [[ $name =~ ^[[:alnum:]][[:alnum:]\ ._-]{0,62}$ ]]; then
  echo "display name: letters, digits, space, dot, dash and underscore, 1 to 63 characters" >&2
  exit 1
fi
case $out in *.model) ;; *) echo "OUT must end in .model" >&2; exit 1 ;; esac
case ${look,,} in
  *.cube)
    entry=look.cube key=cube
    size=$(awk '$1 == "LUT_3D_SIZE" {print $2; exit}' "$look")
    if ! [[ $size =~ ^[0-9]+$ ]] || [ "$size" -lt 2 ] || [ "$size" -gt 64 ]; then
      echo "$look: no LUT_3D_SIZE from 2 to 64 (a 1-D .cube is not a colour look)" >&2
      exit 1
    fi
    rows=$(grep -cE '^[[:space:]]*[-+0-9.eE]+[[:space:]]+[-+0-9.eE]+[[:space:]]+[-+0-9.eE]+[[:space:]]*$' "$look" || true)
    if [ "$rows" -ne $((size * size * size)) ]; then
      echo "$look: $rows colour rows, LUT_3D_SIZE $size wants $((size * size * size))" >&2
      exit 1
    fi
    ;;
  *.png)
    entry=lookup.png key=lut
    dims=$(od -An -tu1 -j16 -N8 "$look" | awk '{print $3*256+$4 "x" $7*256+$8}')
    if [ "$(head -c 8 "$look" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ] || [ "$dims" != 512x512 ]; then
      echo "$look: not a 512x512 PNG lookup image" >&2
      exit 1
    fi
    ;;
  *) echo "$look: want a .cube or a .png" >&2; exit 1 ;;
esac
stage=$(mktemp -d "${TMPDIR:-/tmp}/qoru-filter.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$look" "$stage/$entry"
printf '{"format":"qoru-filter","version":1,"name":"%s","%s":"%s"}\n' "$name" "$key" "$entry" \
  >"$stage/manifest.json"
out_abs=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
rm -f "$out_abs"
(cd "$stage" && zip -q -X "$out_abs" manifest.json "$entry")
echo "wrote $out; add to vppres/VppConfig.xml under <st_filter>:"
echo "    <Item Name=\"$name\" File=\"$(basename "$out")\"/>"
