#!/usr/bin/env bash
# Effects benchmark: the effects library at 1280x720 under Xvfb (Mesa llvmpipe, the slowest GL a
# user will have). effects-still --bench times, over RUNS calls each, face detection, beautify with
# every parameter on, the filter (Film, a .cube look), the sticker (Crown) and the whole chain as
# the pre-processor runs it per frame (texture upload, detection, beautify, filter, sticker, each
# step writing its I420 output), and, in the same run on the same frame, OpenCV's bilateralFilter
# (d = 9) as the CPU reference; it prints medians and the ratio of the chain to the reference.
# Then segment-still --bench times person segmentation alone (CPU only: the landscape network on
# the same 1280x720 frame) against the same reference.
#   bench/effects.sh [RUNS]          (default 30; QORU_BUILD = build folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QORU_BUILD:-$top/build}
runs=${1:-30}
still=$build/src/tools/effects-still
segment=$build/src/tools/segment-still
vppres=$build/vpp-app/vppres
if [ -n "${QORU_ASSET_CACHE:-}" ]; then assets=$QORU_ASSET_CACHE
else assets=${XDG_CACHE_HOME:-$HOME/.cache}/qoru-assets; fi
[ -x "$still" ] || { echo "build effects-still and vppres first ($still)" >&2; exit 1; }
[ -x "$segment" ] || { echo "build segment-still first ($segment)" >&2; exit 1; }
[ -s "$assets/astronaut.png" ] || { echo "no $assets/astronaut.png (run scripts/bootstrap.sh)" >&2; exit 1; }
for f in models/M_SenseME_Face_Video_5.3.3.model models/selfie_segmentation.model \
  filters/film.model stickers/crown.zip; do
  [ -s "$vppres/$f" ] || { echo "missing $vppres/$f (build target vppres)" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "missing xvfb-run" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qoru-bench-effects.XXXXXX")
trap 'rm -rf "$work"' EXIT

beautify=()
for p in redden_strength smooth_strength whiten_strength enlarge_eye_ratio shrink_face_ratio \
  shrink_jaw_ratio contrast_strength saturation_strength narrow_face_strength round_eye_ratio \
  sharpen_strength; do
  beautify+=(--beautify "st_$p=50")
done
beautify+=(--beautify st_smooth_mode=100)

echo "effects benchmark: astronaut.png fitted to 1280x720, $runs runs, Xvfb + Mesa"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  "$still" "$assets/astronaut.png" "$work/unused.png" --fit 1280x720 --bench "$runs" \
  --model "$vppres/models/M_SenseME_Face_Video_5.3.3.model" "${beautify[@]}" \
  --filter "$vppres/filters/film.model" --sticker "$vppres/stickers/crown.zip"

echo "segmentation benchmark: astronaut.png fitted to 1280x720, $runs runs, CPU"
"$segment" "$assets/astronaut.png" --fit 1280x720 --bench "$runs" \
  --model "$vppres/models/selfie_segmentation.model"
