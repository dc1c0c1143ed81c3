#!/usr/bin/env bash
# Delta update benchmark: two versions of a package of many files (the second with
# CHANGED_PERCENT of its files changed and a few added), served by one private nginx on
# loopback with an access log of the bytes it sent and received. Measured there, each against
# the old package: a full download (curl), zsync (zsyncmake's control file, then zsync -i OLD),
# and our delta download (update-fetch --base OLD: the block map, a one-byte probe, the planned
# ranges, the checks), bytes on the wire (nginx's $bytes_sent + $request_length) and wall time;
# each result compared with the package. Also printed: our plan alone (update-blockmap --plan),
# and update-fetch's full download for scale.
#   bench/delta.sh [TOTAL_MIB FILES CHANGED_PERCENT ADDED MIN_KIB MAX_KIB]
#   (defaults 200 0 2 10 20 60: 200 MiB of files of 20-60 KiB; QORU_BUILD = build folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QORU_BUILD:-$top/build}
tool=$build/src/tools/update-blockmap
fetch=$build/src/tools/update-fetch
for t in "$tool" "$fetch"; do
  [ -x "$t" ] || { echo "build update-blockmap and update-fetch first ($t)" >&2; exit 1; }
done
for t in zsync zsyncmake curl python3 /usr/bin/time /usr/sbin/nginx; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
source "$top/bench/lib/nginx.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qoru-bench-delta.XXXXXX")
trap 'nginx_stop; rm -rf "$work"' EXIT
root=$work/html
mkdir -p "$root" "$work/zsync" "$work/full" "$work/ours" "$work/ours-full"

echo "making the packages..." >&2
changed=$(python3 "$top/bench/make_delta_packages.py" "$work/old.zip" "$root/new.zip" "$@" |
  awk '/^changed-bytes/ {print $2}')
(cd "$root" && zsyncmake -u new.zip -o new.zip.zsync new.zip)
"$tool" "$root/new.zip" >/dev/null
size=$(stat -c %s "$root/new.zip")
files=$(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" \
  "$root/new.zip")
cd_bytes=$(python3 -c "
import struct, sys
f = open(sys.argv[1], 'rb'); f.seek(-22, 2); print(struct.unpack('<I', f.read(22)[12:16])[0])" \
  "$root/new.zip")

load=$(cut -d' ' -f1-3 /proc/loadavg)
export NGINX_ACCESS_LOG=$work/access.log
nginx_start "$work/nginx" "$root"
base=http://127.0.0.1:$NGINX_PORT

# wire -> "requests bytes_sent request_bytes" of the log lines so far, then empties the log
wire() {
  awk '{n++; sent += $4; asked += $6} END {printf "%d %d %d\n", n, sent, asked}' "$NGINX_ACCESS_LOG"
  : >"$NGINX_ACCESS_LOG"
}

# A full download, for scale.
/usr/bin/time -f "%e" -o "$work/time" curl -s -o "$work/full/new.zip" "$base/new.zip"
full_time=$(cat "$work/time")
read -r full_req full_sent full_asked < <(wire)
cmp -s "$work/full/new.zip" "$root/new.zip" || { echo "curl: wrong content" >&2; exit 1; }

# zsync: the control file, then the ranges it misses, against the old package.
(cd "$work/zsync" && /usr/bin/time -f "%e" -o "$work/time" \
  zsync -q -i "$work/old.zip" -o new.zip "$base/new.zip.zsync")
zsync_time=$(cat "$work/time")
read -r zsync_req zsync_sent zsync_asked < <(wire)
cmp -s "$work/zsync/new.zip" "$root/new.zip" || { echo "zsync: wrong content" >&2; exit 1; }
control=$(stat -c %s "$root/new.zip.zsync")

# Ours: the delta download against the old package, as the updater runs it.
md5=$(md5sum "$root/new.zip" | cut -d' ' -f1)
/usr/bin/time -f "%e" -o "$work/time" "$fetch" --no-proxy --dir "$work/ours" --base "$work/old.zip" \
  "$base/new.zip" "$md5" >"$work/ours.out" 2>"$work/ours.log"
ours_time=$(cat "$work/time")
read -r ours_req ours_sent ours_asked < <(wire)
grep -q '^result: 1 ok' "$work/ours.out" || { cat "$work/ours.log" >&2; exit 1; }
grep -q 'delta download: fetched' "$work/ours.log" || { echo "ours: no delta" >&2; exit 1; }
cmp -s "$work/ours/update.zip" "$root/new.zip" || { echo "ours: wrong content" >&2; exit 1; }

# For scale: update-fetch's full download (probe and four ranges) and the plan alone.
/usr/bin/time -f "%e" -o "$work/time" "$fetch" --no-proxy --dir "$work/ours-full" \
  "$base/new.zip" "$md5" >/dev/null 2>&1
ours_full_time=$(cat "$work/time")
read -r _ ours_full_sent ours_full_asked < <(wire)
/usr/bin/time -f "%e" -o "$work/time" "$tool" --plan "$work/old.zip" "$root/new.zip.blockmap" \
  >"$work/plan"
plan_time=$(cat "$work/time")
map=$(stat -c %s "$root/new.zip.blockmap")
fetched=$(awk '/^fetch-bytes/ {print $2}' "$work/plan")
ours_wire=$((ours_sent + ours_asked))
zsync_wire=$((zsync_sent + zsync_asked))
full_wire=$((full_sent + full_asked))

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }
echo "package: $size bytes, $files entries; changed or added entries $changed bytes," \
  "central directory $cd_bytes bytes"
echo "load average before the runs: $load"
printf '%-22s %12s %9s %9s %9s %9s %9s\n' "" "wire bytes" "vs zsync" "vs full" "seconds" \
  "vs zsync" "vs full"
row() {
  printf '%-22s %12d %9s %9s %9s %9s %9s\n' "$1" "$2" "$(ratio "$2" "$zsync_wire")" \
    "$(ratio "$2" "$full_wire")" "$3" "$(ratio "$3" "$zsync_time")" "$(ratio "$3" "$full_time")"
}
row "full download (curl)" "$full_wire" "$full_time"
row "update-fetch, full" "$((ours_full_sent + ours_full_asked))" "$ours_full_time"
row "zsync" "$zsync_wire" "$zsync_time"
row "ours (delta)" "$ours_wire" "$ours_time"
echo "zsync: control file $control bytes, $zsync_req requests," \
  "$((zsync_sent - control)) bytes sent for the package"
echo "ours: map $map bytes, $fetched bytes planned, $ours_req requests (map, probe, ranges);" \
  "the plan alone (update-blockmap --plan) $plan_time s"
echo "delta wire ratio vs zsync: $(ratio "$ours_wire" "$zsync_wire")," \
  "time ratio vs zsync: $(ratio "$ours_time" "$zsync_time")"
