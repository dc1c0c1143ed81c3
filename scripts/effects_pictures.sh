#!/usr/bin/env bash
# Makes the pictures of docs/effects.md with effects-still from the bootstrap's astronaut.png.
#   scripts/effects_pictures.sh [BUILD_DIR]      (default build/; runs under its own Xvfb)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
still=${EFFECTS_STILL:-$build/src/tools/effects-still}
vppres=$build/vpp-app/vppres
if [ -n "${QORU_ASSET_CACHE:-}" ]; then assets=$QORU_ASSET_CACHE
else assets=${XDG_CACHE_HOME:-$HOME/.cache}/qoru-assets; fi
in=$assets/astronaut.png
out=$top/docs/images/effects
[ -x "$still" ] || { echo "build effects-still first ($still)" >&2; exit 1; }
[ -s "$in" ] || { echo "no $in (run scripts/bootstrap.sh)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$build"; fi
mkdir -p "$out"

face=(--crop 128,16,256,256)     # the astronaut's head, at full resolution
whole=(--out-width 256)
run() { local name=$1; shift; "$still" "$in" "$out/$name.png" --frames 3 "$@" >/dev/null; }

# Beautify, one parameter at a time at full strength, on the face.
run face-original "${face[@]}"
defaults=()
while read -r name value; do defaults+=(--beautify "$name=$value"); done < <(
  sed -n 's/.*<Item Name="\(st_[a-z_]*\)">\([0-9]*\)<.*/\1 \2/p' "$top/src/effects/vppres/VppConfig.xml")
run face-defaults "${face[@]}" "${defaults[@]}"
run beautify-smooth-fast "${face[@]}" --beautify st_smooth_mode=0 --beautify st_smooth_strength=100
run beautify-smooth "${face[@]}" --beautify st_smooth_mode=100 --beautify st_smooth_strength=100
for p in whiten redden contrast saturation sharpen; do
  run "beautify-$p" "${face[@]}" --beautify "st_${p}_strength=100"
done
for p in enlarge_eye_ratio round_eye_ratio shrink_face_ratio narrow_face_strength \
  shrink_jaw_ratio; do
  run "beautify-${p%_*}" "${face[@]}" --beautify "st_$p=100"
done

# Filters and stickers on the whole picture.
run original "${whole[@]}"
for f in "$vppres"/filters/*.model; do
  run "filter-$(basename "$f" .model)" "${whole[@]}" --filter "$f"
done
for s in "$vppres"/stickers/*.zip; do
  run "sticker-$(basename "$s" .zip)" "${whole[@]}" --sticker "$s" --frames 6
done
# The whole chain: default beautify, a filter and a sticker.
run overview "${face[@]}" "${defaults[@]}" --filter "$vppres/filters/warm.model" \
  --sticker "$vppres/stickers/glasses.zip" --frames 6
# Two faces side by side (the second mirrored), each with its own crown.
"$still" "$in" "$out/two-faces.png" --tile 2 --out-width 384 --sticker "$vppres/stickers/crown.zip" \
  --frames 6 | grep -E '^(faces|face )'
# Person segmentation: the astronaut's mask (square network), and the background pictures.
"$build/src/tools/segment-still" "$in" --mask-out "$out/mask-square.png" --frames 3
for b in "$vppres"/backgrounds/*.png; do
  "$still" "$b" "$out/background-$(basename "$b")" --out-width 320 >/dev/null
done
# The background effect: blur at 70, and the lounge behind her (drawn full size, then scaled).
tmp=$(mktemp -d)
"$build/src/tools/background-still" "$in" "$tmp/blur.png" --background blur=70
"$build/src/tools/background-still" "$in" "$tmp/image.png" \
  --background "image=$vppres/backgrounds/lounge.png"
"$still" "$tmp/blur.png" "$out/background-blur.png" --out-width 256 >/dev/null
"$still" "$tmp/image.png" "$out/background-image.png" --out-width 256 >/dev/null
rm -rf "$tmp"
ls "$out"
