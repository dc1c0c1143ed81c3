#!/usr/bin/env bash
# Demo step: the video pre-processor. vpp-host plays the client: it makes the semaphores and the
# frame area, starts qoru_vpp (from a copy of its application folder, so the settings it writes
# back stay here), switches beautify, filter and sticker on with pipe commands, and sends the
# astronaut as a moving clip (the still panned and zoomed). Before/after PNGs and the processed
# clip (Y4M) land in demo-out/60-vpp/. Two more clips show the background effect (kind 3): the
# background blurred, and a picture behind the person (background-blur/, background-image/).
set -euo pipefail
build=${QORU_BUILD:?} top=${QORU_TOP:?} out=${DEMO_OUT:?}/60-vpp
source "$top/demo/lib/standin.sh"
assets=${QORU_ASSET_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qoru-assets}
astronaut=$assets/astronaut.png
[ -f "$astronaut" ] || { echo "missing $astronaut (scripts/bootstrap.sh fetches it)" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/before" "$out/after"
cp -r "$build/vpp-app" "$out/app"
private_home "$out/home"

frames=${VPP_DEMO_FRAMES:-60}
cmds=(
  --cmd 'setenabled##0##1'
  --cmd 'setparams##0##{"beautify":{"st_smooth_strength":80,"st_whiten_strength":50,"st_redden_strength":30,"st_enlarge_eye_ratio":30,"st_shrink_face_ratio":20}}'
  --cmd 'setenabled##1##1'
  --cmd 'setparams##1##{"filter":"Warm"}'
  --cmd 'setenabled##2##1'
  --cmd 'setparams##2##{"sticker":0}'
)
echo "\$ vpp-host --png astronaut.png --size 1280x720 --headroom 0.35 --focus 0.5,0.18 --frames $frames ${cmds[*]} ..."
"$build/src/tools/vpp-host" --vpp "$out/app/qoru_vpp" --png "$astronaut" --size 1280x720 \
  --headroom 0.35 --focus 0.5,0.18 --frames "$frames" "${cmds[@]}" --out "$out/astronaut-processed.y4m" \
  --before-out "$out/before" --png-out "$out/after" --png-every 15 2>"$out/vpp-host.txt"
sed 's/^/  /' "$out/vpp-host.txt"
echo "before: $(ls "$out/before" | tr '\n' ' ')(in $out/before)"
echo "after:  $(ls "$out/after" | tr '\n' ' ')(in $out/after)"
echo "processed clip: $out/astronaut-processed.y4m ($(du -h "$out/astronaut-processed.y4m" | cut -f1), play with: ffplay $out/astronaut-processed.y4m)"
echo "frame rate: $(sed -n 's/.*, \([0-9.]* frames\/s\).*/\1/p' "$out/vpp-host.txt")"
echo "qoru_vpp log: $(ls "$XDG_DATA_HOME"/qoru/log/*.log)"
grep -q "qoru_vpp exit code 0" "$out/vpp-host.txt"

# The background effect, alone: blurred, then the "Study" picture behind her.
background_clip() {
  local name=$1 params=$2 dir="$out/$1"
  mkdir -p "$dir/before" "$dir/after"
  echo "\$ vpp-host --png astronaut.png ... --cmd 'setenabled##3##1' --cmd 'setparams##3##$params'"
  "$build/src/tools/vpp-host" --vpp "$out/app/qoru_vpp" --png "$astronaut" --size 1280x720 \
    --headroom 0.35 --focus 0.5,0.18 --frames "$frames" --cmd 'setenabled##3##1' \
    --cmd "setparams##3##$params" --out "$dir/astronaut-$name.y4m" --before-out "$dir/before" \
    --png-out "$dir/after" --png-every 15 2>"$dir/vpp-host.txt"
  sed 's/^/  /' "$dir/vpp-host.txt"
  echo "before/after: $dir/before, $dir/after; clip: $dir/astronaut-$name.y4m"
  grep -q "qoru_vpp exit code 0" "$dir/vpp-host.txt"
}
background_clip background-blur '{"background":{"mode":"blur","strength":80}}'
background_clip background-image '{"background":{"mode":"image","name":"Study"}}'
