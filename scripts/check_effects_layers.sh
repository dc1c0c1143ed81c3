#!/usr/bin/env bash
# Checks the effects library's layers (docs/effects.md, "The parts"): the library code of a
# folder of src/effects includes only folders of lower layers, and the pre-processor's code
# (src/vpp) reaches the library only through its C interface (st_mobile.h,
# st_mobile_background.h). Tests, fuzz targets and the shared test helpers (testing/) may reach
# further. Prints every include that breaks the rule.
#   scripts/check_effects_layers.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A layer=([nn]=1 [io]=1 [gl]=1 [filter]=2 [vision]=2 [beautify]=3 [sticker]=3
                  [background]=3 [api]=4)
bad=0
cd "$top/src/effects"
for dir in */; do
  dir=${dir%/}
  [ -n "${layer[$dir]:-}" ] || continue
  mine=${layer[$dir]}
  while IFS= read -r hit; do
    file=${hit%%:*}
    case $file in *_test.cc | *_fuzz.cc | */testing/*) continue ;; esac
    inc=$(sed -n 's/.*#include "effects\/\([a-z_]*\)\/.*/\1/p' <<<"$hit")
    [ -n "$inc" ] || continue
    [ "$inc" = "$dir" ] && continue
    other=${layer[$inc]:-}
    if [ -z "$other" ] || [ "$other" -ge "$mine" ]; then
      echo "src/effects/$hit: $dir (layer $mine) includes $inc (layer ${other:-none})"
      bad=1
    fi
  done < <(grep -rn '#include "effects/[a-z_]*/' "$dir" || true)
done
cd "$top/src"
while IFS= read -r hit; do
  file=${hit%%:*}
  case $file in *_test.cc | *_fuzz.cc | */testing/*) continue ;; esac
  echo "src/$hit: the engine includes more than the C interface"
  bad=1
done < <(grep -rn '#include "effects/' vpp | grep -v '"effects/st_mobile\(_background\)\?\.h"' || true)
[ "$bad" = 0 ] && echo "effects layers: every include goes down"
exit "$bad"
