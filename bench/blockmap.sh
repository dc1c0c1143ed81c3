#!/usr/bin/env bash
# Block map benchmark: how fast the package is cut into chunks and hashed, against md5sum and
# sha256sum reading the same file, and in how much memory.
#   - "make": update-blockmap PACKAGE (the vendor's side: cut, SHA-256 per chunk, MD5 of the
#     whole package, the map written)
#   - "plan": update-blockmap --plan BASE MAP (the client's side: cut and hash the base, find the
#     package's chunks in it)
# Prints the median seconds and MB/s of each over ROUNDS runs (the file in the page cache), the
# ratios to md5sum and sha256sum, and the peak resident memory of both update-blockmap runs.
#   bench/blockmap.sh [ROUNDS] [SIZE_MIB]     (defaults 5 and 200; QORU_BUILD = build folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QORU_BUILD:-$top/build}
rounds=${1:-5}
size_mib=${2:-200}
tool=$build/src/tools/update-blockmap
[ -x "$tool" ] || { echo "build update-blockmap first ($tool)" >&2; exit 1; }
for t in md5sum sha256sum /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qoru-bench-blockmap.XXXXXX")
trap 'rm -rf "$work"' EXIT
pkg=$work/package.zip
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$pkg"
cat "$pkg" >/dev/null
"$tool" "$pkg" >/dev/null  # the map the plan runs read

# run NAME COMMAND... -> appends "seconds maxrss_kib" to $work/NAME
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "$name failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  cat "$work/time" >>"$work/$name"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

names=(make plan md5sum sha256sum)
for r in $(seq 1 "$rounds"); do
  for i in "${!names[@]}"; do
    name=${names[$(((i + r) % ${#names[@]}))]}
    case $name in
      make) run make "$tool" "$pkg" ;;
      plan) run plan "$tool" --plan "$pkg" "$pkg.blockmap" ;;
      md5sum) run md5sum md5sum "$pkg" ;;
      sha256sum) run sha256sum sha256sum "$pkg" ;;
    esac
  done
done

echo "file: ${size_mib} MiB of random bytes in the page cache, $rounds rounds, median"
for name in "${names[@]}"; do
  secs=$(cut -d' ' -f1 "$work/$name" | median)
  eval "secs_${name}=$secs"
  printf '  %-10s %7.3f s  %7.1f MB/s\n' "$name" "$secs" \
    "$(awk -v s="$secs" -v m="$size_mib" 'BEGIN {printf "%.1f", (s > 0) ? m * 1.048576 / s : 0}')"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
echo "make / md5sum = $(ratio "$secs_make" "$secs_md5sum"), make / sha256sum = $(ratio "$secs_make" "$secs_sha256sum")"
echo "plan / md5sum = $(ratio "$secs_plan" "$secs_md5sum"), plan / sha256sum = $(ratio "$secs_plan" "$secs_sha256sum")"
for name in make plan; do
  echo "peak RSS $name: $(cut -d' ' -f2 "$work/$name" | sort -n | tail -1) KiB"
done
echo "map: $(stat -c %s "$pkg.blockmap") bytes"
