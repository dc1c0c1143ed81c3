#!/usr/bin/env bash
# Delta update benchmark, peer side: two versions of a package of many files (the second with
# CHANGED_PERCENT of its files changed and a few added), served by one private nginx on
# loopback with an access log of the bytes it sent. Measured there: a full download (curl) and
# zsync (zsyncmake's control file, then zsync against the old package), bytes on the wire and
# time. Computed offline from the same two files: what our delta download would put on the wire
# (the block map, the planned ranges, and each request's header bytes as nginx counts them for a
# range request of curl), and the time to plan it. The real delta download joins here once the
# download engine runs plans.
#   bench/delta.sh [TOTAL_MIB FILES CHANGED_PERCENT ADDED MIN_KIB MAX_KIB]
#   (defaults 200 0 2 10 20 60: 200 MiB of files of 20-60 KiB; QORU_BUILD = build folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QORU_BUILD:-$top/build}
tool=$build/src/tools/update-blockmap
[ -x "$tool" ] || { echo "build update-blockmap first ($tool)" >&2; exit 1; }
for t in zsync zsyncmake curl python3 /usr/bin/time /usr/sbin/nginx; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
source "$top/bench/lib/nginx.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qoru-bench-delta.XXXXXX")
trap 'nginx_stop; rm -rf "$work"' EXIT
root=$work/html
mkdir -p "$root" "$work/zsync" "$work/full"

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

# One range request: the header bytes that each of our ranges costs on the wire.
curl -s -r 1000000-1099999 -o /dev/null "$base/new.zip"
overhead=$(awk '{print $4 - $5 + $6}' "$NGINX_ACCESS_LOG")
: >"$NGINX_ACCESS_LOG"

# zsync: the control file, then the ranges it misses, against the old package.
(cd "$work/zsync" && /usr/bin/time -f "%e" -o "$work/time" \
  zsync -q -i "$work/old.zip" -o new.zip "$base/new.zip.zsync")
zsync_time=$(cat "$work/time")
read -r zsync_req zsync_sent zsync_asked < <(wire)
cmp -s "$work/zsync/new.zip" "$root/new.zip" || { echo "zsync: wrong content" >&2; exit 1; }
control=$(stat -c %s "$root/new.zip.zsync")

# Ours, offline: the plan against the old package, and the requests it would take (the map,
# then one per range and connection).
/usr/bin/time -f "%e" -o "$work/time" "$tool" --plan "$work/old.zip" "$root/new.zip.blockmap" \
  >"$work/plan"
plan_time=$(cat "$work/time")
map=$(stat -c %s "$root/new.zip.blockmap")
fetch=$(awk '/^fetch-bytes/ {print $2}' "$work/plan")
ranges=$(awk '/^connection/ {n += $6} END {print n + 0}' "$work/plan")
connections=$(grep -c '^connection' "$work/plan" || true)
ours=$((map + fetch + (ranges + 1) * overhead))
zsync_wire=$((zsync_sent + zsync_asked))
full_wire=$((full_sent + full_asked))

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'; }
echo "package: $size bytes, $files entries; changed or added entries $changed bytes," \
  "central directory $cd_bytes bytes"
echo "each request's header bytes (nginx, curl range request): $overhead"
printf '%-16s %12s %10s %10s %9s\n' "" "wire bytes" "vs zsync" "vs full" "seconds"
printf '%-16s %12d %10s %10s %9s\n' "full download" "$full_wire" \
  "$(ratio "$full_wire" "$zsync_wire")" 1.000 "$full_time"
printf '%-16s %12d %10s %10s %9s\n' "zsync" "$zsync_wire" 1.000 \
  "$(ratio "$zsync_wire" "$full_wire")" "$zsync_time"
printf '%-16s %12d %10s %10s %9s\n' "ours (offline)" "$ours" "$(ratio "$ours" "$zsync_wire")" \
  "$(ratio "$ours" "$full_wire")" "$plan_time"
echo "zsync: control file $control bytes, $zsync_req requests," \
  "$((zsync_sent - control)) bytes sent for the package"
echo "ours: map $map bytes, $fetch bytes in $ranges ranges over $connections connections," \
  "$(((ranges + 1) * overhead)) header bytes; seconds: the plan only (cutting the old package)"
echo "delta bytes ratio vs zsync: $(ratio "$ours" "$zsync_wire")"
