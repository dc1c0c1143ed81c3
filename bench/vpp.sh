#!/usr/bin/env bash
# The pre-processor's frame round trip, measured by the host (vpp-host): from the release of the
# read semaphore to the release of the write semaphore, median and 90th percentile, for the
# astronaut clip at 1280x720 and 1920x1080: no effect (the peer every other figure is compared
# with), each effect alone (beautify with the settings below, and with every setting at 50; the
# background blurred), all three effects of the host contract, and those three with the background
# blurred in front of them; and qoru_vpp's peak memory (VmHWM). Each row plays the clip REPEAT
# times (3; each with a fresh copy of the application) and keeps the clip with the median
# latency. Each size also measures the floor (vpp-floor over FLOOR_FRAMES frames, 180: upload,
# one full-frame textured copy pass, read-back, I420 conversion: the least any effect can cost)
# before every row and after the last (on a shared machine it moves between about 3.5 and 7 ms
# within minutes), and prints every row's median as a multiple of the mean of the two floors
# around it; the last two lines are the 720p all-effects ratios.
#   bench/vpp.sh [BUILD_DIR]      (FRAMES=60 by default; run under a display, e.g. xvfb-run -a -s "-noreset")
# ROWS="none background" and SIZES=1280x720 pick some of the rows and sizes (none must stay first
# for the "of no effect" column).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
frames=${FRAMES:-60}
out=${BENCH_OUT:-$top/bench/out/vpp}
assets=${QORU_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qoru-assets}
host=$build/src/tools/vpp-host
floor_tool=$build/src/tools/vpp-floor
models=$build/vpp-app/vppres/models
# Without its models the pre-processor runs but its effects fail, and the rows would time nothing.
[ -x "$host" ] && [ -x "$floor_tool" ] && [ -x "$build/vpp-app/qoru_vpp" ] &&
  [ -s "$models/M_SenseME_Face_Video_5.3.3.model" ] && [ -s "$models/selfie_segmentation.model" ] ||
  cmake --build "$build" --target vpp-host vpp-floor qoru_vpp vppres face_model segmentation_model \
    >/dev/null
rm -rf "$out"
mkdir -p "$out/run"
export XDG_RUNTIME_DIR=$out/run XDG_DATA_HOME=$out/data
chmod 700 "$out/run"

beautify='setparams##0##{"beautify":{"st_smooth_strength":60,"st_whiten_strength":40,"st_redden_strength":20,"st_enlarge_eye_ratio":20,"st_shrink_face_ratio":10,"st_sharpen_strength":20}}'
all50='setparams##0##{"beautify":{"st_redden_strength":50,"st_smooth_mode":50,"st_smooth_strength":50,"st_whiten_strength":50,"st_enlarge_eye_ratio":50,"st_shrink_face_ratio":50,"st_shrink_jaw_ratio":50,"st_contrast_strength":50,"st_saturation_strength":50,"st_narrow_face_strength":50,"st_round_eye_ratio":50,"st_sharpen_strength":50}}'
declare -A sets=(
  [none]=""
  [beautify]="setenabled##0##1|$beautify"
  [beauty50]="setenabled##0##1|$all50"
  [filter]='setenabled##1##1|setparams##1##{"filter":"Warm"}'
  [sticker]='setenabled##2##1|setparams##2##{"sticker":0}'
  [all]="setenabled##0##1|$beautify|setenabled##1##1|setparams##1##{\"filter\":\"Warm\"}|setenabled##2##1|setparams##2##{\"sticker\":0}"
)
background='setenabled##3##1|setparams##3##{"background":{"mode":"blur","strength":70}}'
sets[background]=$background
sets[all+bg]="$background|${sets[all]}"
order=(${ROWS:-none beautify beauty50 filter sticker background all all+bg})
sizes=(${SIZES:-1280x720 1920x1080})
last="" last_bg=""
floor_frames=${FLOOR_FRAMES:-180}
repeat=${REPEAT:-3}
measure_floor() { sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$("$floor_tool" "$1" "$floor_frames")"; }
for size in "${sizes[@]}"; do
  label=$([ "$size" = 1280x720 ] && echo 720p || echo 1080p)
  # The floor right before each row and after the last: each row is divided by the mean of the
  # two around it, so that a machine that speeds up or slows down during the run moves both.
  floors=()
  lines=()
  for name in "${order[@]}"; do
    floors+=("$(measure_floor "$size")")
    args=()
    IFS='|' read -r -a cmds <<<"${sets[$name]}"
    for c in "${cmds[@]}"; do [ -n "$c" ] && args+=(--cmd "$c"); done
    # REPEAT clips, each with a fresh copy of the application (the pre-processor writes the
    # settings it applied back into vppres/VppConfig.xml, and one clip's settings must not reach
    # the next); the clip with the median latency stands for the row.
    runs=()
    for r in $(seq "$repeat"); do
      rm -rf "$out/app"
      cp -r "$build/vpp-app" "$out/app"
      "$host" --vpp "$out/app/qoru_vpp" --png "$assets/astronaut.png" --size "$size" \
        --frames "$frames" "${args[@]}" 2>"$out/$label-$name-$r.txt"
      line=$(grep "frames/s" "$out/$label-$name-$r.txt")
      median=$(sed -n 's/.*latency median \([0-9.]*\) ms.*/\1/p' <<<"$line")
      p90=$(sed -n 's/.*p90 \([0-9.]*\) ms.*/\1/p' <<<"$line")
      fps=$(sed -n 's/.*, \([0-9.]*\) frames\/s.*/\1/p' <<<"$line")
      peak=$(sed -n 's/.*peak memory \([0-9.]*\) MiB.*/\1/p' "$out/$label-$name-$r.txt")
      runs+=("$median $p90 $fps $peak")
    done
    lines+=("$name $(printf '%s\n' "${runs[@]}" | sort -g | sed -n "$(((repeat + 1) / 2))p")")
  done
  floors+=("$(measure_floor "$size")")
  floor=$(printf '%s\n' "${floors[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-6s %-10s median %8.2f ms  (upload, one full-frame copy pass, read-back, I420; the median of %s)\n' \
    "$label" floor "$floor" "$(IFS=/; echo "${floors[*]}")"
  i=0
  for line in "${lines[@]}"; do
    read -r name median p90 fps peak <<<"$line"
    [ "$name" = none ] && base=$median
    around=$(echo "(${floors[$i]} + ${floors[$((i + 1))]}) / 2" | bc -l)
    ratio=$(echo "$median / $around" | bc -l)
    printf '%-6s %-10s median %8.2f ms  p90 %8.2f ms  %6.1f frames/s  x%6.1f of no effect  x%5.2f of the floor (%.2f ms)  peak %6.1f MiB\n' \
      "$label" "$name" "$median" "$p90" "$fps" "$(echo "$median / $base" | bc -l)" \
      "$ratio" "$around" "$peak"
    [ "$label/$name" = 720p/all ] && last=$ratio
    [ "$label/$name" = 720p/all+bg ] && last_bg=$ratio
    i=$((i + 1))
  done
done
printf 'vpp 720p all effects with background / floor: %.2f\n' "$last_bg"
printf 'vpp 720p all effects / floor: %.2f\n' "$last"
