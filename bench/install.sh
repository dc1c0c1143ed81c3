#!/usr/bin/env bash
# Installs one update package over an installed version three ways, each over a fresh copy of the
# same installed folder, alternating, and prints the medians and ratios:
#   staged   unzip-install --staged: the installer of the launcher and the updater (built beside the
#            folder with hard links, every entry unpacked into the stage, synced, switched in)
#   in place unzip-install: the unpacking layer alone, entry by entry over the folder (today's
#            fallback)
#   unzip    unzip -o over the folder
# and the extra disk the stage needed (blocks in use after the switch, previous version kept,
# minus before), beside the package's unpacked bytes. The installed version holds what the package
# brings plus UNCHANGED_MIB of files it does not bring (shared by hard links in the stage).
#   bench/install.sh [BUILD_DIR]      (RUNS=5 MIB=200 ENTRIES=5000 UNCHANGED_MIB=100 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${RUNS:-5}
mib=${MIB:-200}
entries=${ENTRIES:-5000}
unchanged=${UNCHANGED_MIB:-100}
out=${BENCH_OUT:-$top/bench/out/install}
tool=$build/src/tools/unzip-install
[ -x "$tool" ] || cmake --build "$build" --target unzip-install >/dev/null
command -v unzip >/dev/null || { echo "unzip is missing" >&2; exit 1; }
# The staged install takes a lock of its own; keep it out of the user's runtime folder.
export XDG_RUNTIME_DIR=$out/runtime

rm -rf "$out"
mkdir -p "$out" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
pkg=$out/update.zip
python3 "$top/bench/make_package.py" "$pkg" "$mib" "$entries"
n_entries=$(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" "$pkg")
echo "package: $(du -m "$pkg" | cut -f1) MiB compressed, $n_entries entries, $mib MiB unpacked"
# The installed version: the same files (the package replaces every one of them, as a full
# package does) and resources the package does not bring.
"$tool" "$pkg" "$out/installed"
if [ "$unchanged" -gt 0 ]; then
  python3 "$top/bench/make_package.py" "$out/unchanged.zip" "$unchanged" $((entries / 2))
  "$tool" "$out/unchanged.zip" "$out/installed/res"
  rm "$out/unchanged.zip"
fi
echo "installed version: $(du -sm "$out/installed" | cut -f1) MiB"
cat "$pkg" >/dev/null  # every reader starts from a warm page cache

now() { date +%s.%N; }
kib() { du -sk "$@" | awk '{s += $1} END {print s}'; }
fresh() { rm -rf "$out/$1"; mkdir -p "$out/$1"; cp -a "$out/installed" "$out/$1/app"; sync; }
staged=()
inplace=()
theirs=()
extra=()
for i in $(seq 1 "$runs"); do
  fresh s; ln "$pkg" "$out/s/update.zip"  # a switched-in package is deleted: a second name of it
  before=$(kib "$out/s/app")
  t0=$(now); "$tool" --staged "$out/s/update.zip" "$out/s/app" >/dev/null; t1=$(now)
  staged+=("$(echo "$t1 - $t0" | bc -l)")
  # du counts a file with two names once: the new version plus what the previous one still holds.
  extra+=("$(( $(kib "$out/s/app" "$out/s/.app.update-previous") - before ))")
  fresh p
  t0=$(now); "$tool" "$pkg" "$out/p/app"; t1=$(now)
  inplace+=("$(echo "$t1 - $t0" | bc -l)")
  fresh u
  t0=$(now); unzip -o -q "$pkg" -d "$out/u/app"; t1=$(now)
  theirs+=("$(echo "$t1 - $t0" | bc -l)")
  # Same files, same content.
  if [ "$i" = 1 ]; then
    diff -r -q "$out/s/app" "$out/u/app" >/dev/null || { echo "results differ" >&2; exit 1; }
    diff -r -q "$out/p/app" "$out/u/app" >/dev/null || { echo "results differ" >&2; exit 1; }
  fi
done
rm -rf "$out/s" "$out/p" "$out/u"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_staged=$(median "${staged[@]}")
m_inplace=$(median "${inplace[@]}")
m_unzip=$(median "${theirs[@]}")
m_extra=$(median "${extra[@]}")
printf 'staged install:  median %.3f s over %d runs (%s)\n' "$m_staged" "$runs" "${staged[*]}"
printf 'in place:        median %.3f s over %d runs (%s)\n' "$m_inplace" "$runs" "${inplace[*]}"
printf 'unzip -o:        median %.3f s over %d runs (%s)\n' "$m_unzip" "$runs" "${theirs[*]}"
printf 'stage extra disk: median %d MiB (%s KiB) for %d MiB unpacked\n' \
  "$((m_extra / 1024))" "${extra[*]}" "$mib"
printf 'staged ratio vs in place: %.2f\n' "$(echo "$m_staged / $m_inplace" | bc -l)"
printf 'staged ratio vs unzip: %.2f\n' "$(echo "$m_staged / $m_unzip" | bc -l)"
printf 'install ratio vs unzip: %.2f\n' "$(echo "$m_inplace / $m_unzip" | bc -l)"
