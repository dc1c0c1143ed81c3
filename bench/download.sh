#!/usr/bin/env bash
# Download benchmark: update-fetch against aria2c -x4 -s4 (also with its MD5 check), axel -n 4
# and single-connection curl, all fetching the same package from one local nginx, unthrottled
# and with nginx's per-connection limit_rate 8m; then an https round from the same nginx with a
# certificate of a CA made here (update-fetch --ca, aria2c --ca-certificate with and without
# its MD5 check, curl --cacert); then a round through a local tinyproxy (http_proxy set for
# every tool). Prints the median time of each tool per case, the ratio of ours to each peer, the
# peak resident memory of update-fetch, and last "https ratio vs aria2c+md5: R", "proxy ratio
# vs aria2c: R" and "download ratio vs aria2c: R" (R the larger of the two direct http cases,
# against plain aria2c).
#   bench/download.sh [ROUNDS] [SIZE_MIB]      (defaults 5 and 256; QORU_BUILD = build folder)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QORU_BUILD:-$top/build}
rounds=${1:-5}
size_mib=${2:-256}
fetch=$build/src/tools/update-fetch
[ -x "$fetch" ] || { echo "build update-fetch first ($fetch)" >&2; exit 1; }
for tool in aria2c axel curl openssl /usr/bin/time /usr/sbin/nginx /usr/bin/tinyproxy; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$top/bench/lib/nginx.sh"
source "$top/bench/lib/tinyproxy.sh"
# Every tool reaches nginx directly, except in the proxy round, whatever this shell has set.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d "${TMPDIR:-/tmp}/qoru-bench-download.XXXXXX")
trap 'tinyproxy_stop; nginx_stop; rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/home/run XDG_DATA_HOME=$work/home/data \
  XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

root=$work/html
mkdir -p "$root/slow"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$root/pkg.zip"
ln "$root/pkg.zip" "$root/slow/pkg.zip"
md5=$(md5sum "$root/pkg.zip" | cut -d' ' -f1)
# A CA of our own and a certificate for localhost.
ca=$work/ca.pem
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=bench CA" -keyout "$work/ca.key" -out "$ca" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
echo "subjectAltName=DNS:localhost" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$ca" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
export NGINX_TLS_CERT=$work/server.pem NGINX_TLS_KEY=$work/server.key
nginx_start "$work/nginx" "$root"
tinyproxy_start "$work/tinyproxy"
base=http://127.0.0.1:$NGINX_PORT
tls_base=https://localhost:$NGINX_TLS_PORT
proxy=http://127.0.0.1:$TINYPROXY_PORT

# run TOOL URL [PROXY] -> "seconds maxrss_kib", checks the result
run() {
  local tool=$1 url=$2 via=${3:-} out=$work/out
  rm -rf "$out"
  mkdir -p "$out"
  local cmd
  case $tool in
    update-fetch) cmd=("$fetch" --dir "$out" --ca "$ca" "$url" "$md5") ;;
    aria2c) cmd=(aria2c -q -x4 -s4 --ca-certificate="$ca" --allow-overwrite=true -d "$out"
      -o update.zip "$url") ;;
    aria2c+md5) cmd=(aria2c -q -x4 -s4 --ca-certificate="$ca" --allow-overwrite=true
      --checksum="md5=$md5" -d "$out" -o update.zip "$url") ;;
    axel) cmd=(axel -q -n 4 -o "$out/update.zip" "$url") ;;
    curl) cmd=(curl -s --cacert "$ca" -o "$out/update.zip" "$url") ;;
  esac
  if [ -n "$via" ]; then cmd=(env "http_proxy=$via" "${cmd[@]}"); fi
  /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/stderr" || {
    echo "$tool failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  [ "$(md5sum <"$out/update.zip" | cut -d' ' -f1)" = "$md5" ] || {
    echo "$tool: wrong content" >&2
    exit 1
  }
  cat "$work/time"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# aria2c+md5 (aria2c verifying the digest too, as update-fetch always does) is shown for context;
# R compares with plain aria2c.
all_tools=(update-fetch aria2c aria2c+md5 axel curl)
worst=0
tls_ratio=0
proxy_ratio=0
peak_rss=0
echo "package: ${size_mib} MiB, nginx on loopback, $rounds rounds, median seconds"
for case in fast slow https proxy; do
  tools=("${all_tools[@]}")
  via=""
  if [ $case = fast ]; then url=$base/pkg.zip label="unthrottled"; fi
  if [ $case = slow ]; then url=$base/slow/pkg.zip label="limit_rate 8m per connection"; fi
  if [ $case = https ]; then
    url=$tls_base/pkg.zip label="https (TLS 1.3, the CA trusted by each tool's option)"
    tools=(update-fetch aria2c aria2c+md5 curl)
  fi
  if [ $case = proxy ]; then
    url=$base/pkg.zip via=$proxy label="through tinyproxy on loopback (http_proxy), unthrottled"
  fi
  declare -A times=()
  for r in $(seq 1 "$rounds"); do
    # Rotate the order so that no tool always runs first (page cache, CPU frequency).
    for i in "${!tools[@]}"; do
      tool=${tools[$(((i + r) % ${#tools[@]}))]}
      read -r secs rss < <(run "$tool" "$url" "$via")
      times[$tool]+="$secs "
      if [ "$tool" = update-fetch ] && [ "$rss" -gt "$peak_rss" ]; then peak_rss=$rss; fi
    done
  done
  echo "-- $label"
  ours=$(echo "${times[update-fetch]}" | tr ' ' '\n' | grep . | median)
  for tool in "${tools[@]}"; do
    med=$(echo "${times[$tool]}" | tr ' ' '\n' | grep . | median)
    ratio=$(awk -v a="$ours" -v b="$med" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')
    printf '  %-13s %8.3f s   update-fetch / %s = %s\n' "$tool" "$med" "$tool" "$ratio"
    if [ "$tool" = aria2c ] && { [ $case = fast ] || [ $case = slow ]; }; then
      worst=$(awk -v a="$worst" -v b="$ratio" 'BEGIN {print (b > a) ? b : a}')
    fi
    if [ "$tool" = aria2c+md5 ] && [ $case = https ]; then tls_ratio=$ratio; fi
    if [ "$tool" = aria2c ] && [ $case = proxy ]; then proxy_ratio=$ratio; fi
  done
  unset times
done
# Every run of the proxy round went through the proxy: each tool asked it at least once.
proxied=$(grep -c "Request (file descriptor" "$work/tinyproxy/tinyproxy.log" || true)
runs=$((rounds * ${#all_tools[@]}))
if [ "$proxied" -lt "$runs" ]; then
  echo "the proxy saw $proxied requests for $runs runs: some tool went around it" >&2
  exit 1
fi
echo "proxy requests: $proxied for $runs runs"
echo "update-fetch peak RSS: $((peak_rss / 1024)) MiB ($peak_rss KiB)"
echo "https ratio vs aria2c+md5: $tls_ratio"
echo "proxy ratio vs aria2c: $proxy_ratio"
echo "download ratio vs aria2c: $worst"
