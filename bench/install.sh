#!/usr/bin/env bash
# Installs one update package with the project's unpacking layer (unzip-install, the launcher's
# path) and with `unzip -o`, each into fresh folders, alternating, and prints the medians.
#   bench/install.sh [BUILD_DIR]      (RUNS=5 MIB=200 ENTRIES=5000 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${RUNS:-5}
mib=${MIB:-200}
entries=${ENTRIES:-5000}
out=${BENCH_OUT:-$top/bench/out/install}
tool=$build/src/tools/unzip-install
[ -x "$tool" ] || cmake --build "$build" --target unzip-install >/dev/null
command -v unzip >/dev/null || { echo "unzip is missing" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
pkg=$out/update.zip
python3 "$top/bench/make_package.py" "$pkg" "$mib" "$entries"
n_entries=$(python3 -c "import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))" "$pkg")
echo "package: $(du -m "$pkg" | cut -f1) MiB compressed, $n_entries entries, $mib MiB unpacked"
cat "$pkg" >/dev/null  # both readers start from a warm page cache

now() { date +%s.%N; }
ours=()
theirs=()
for i in $(seq 1 "$runs"); do
  t0=$(now); "$tool" "$pkg" "$out/ours$i"; t1=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  t0=$(now); unzip -o -q "$pkg" -d "$out/unzip$i"; t1=$(now)
  theirs+=("$(echo "$t1 - $t0" | bc -l)")
  # Same files, same content.
  if [ "$i" = 1 ]; then diff -r -q "$out/ours1" "$out/unzip1" >/dev/null || { echo "results differ" >&2; exit 1; }; fi
  rm -rf "$out/ours$i" "$out/unzip$i"
  sync
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_ours=$(median "${ours[@]}")
m_unzip=$(median "${theirs[@]}")
printf 'unpacking layer: median %.3f s over %d runs (%s)\n' "$m_ours" "$runs" "${ours[*]}"
printf 'unzip -o:        median %.3f s over %d runs (%s)\n' "$m_unzip" "$runs" "${theirs[*]}"
printf 'install ratio vs unzip: %.2f\n' "$(echo "$m_ours / $m_unzip" | bc -l)"
