#!/usr/bin/env bash
# Demo step: a forced update installed over a running stand-in client.
# nginx serves the package; the driver (the updater without its window) downloads it in four
# ranges, verifies its MD5, ends the client, unpacks over the client's folder, tells the client's
# status pipe "msg1:1" and starts the client again with the page-call parameter, which the
# client replaced through the updater's pipe while the update ran.
set -euo pipefail
build=${QORU_BUILD:?} top=${QORU_TOP:?}
source "$top/bench/lib/nginx.sh"
source "$top/demo/lib/standin.sh"
standin_session 30-forced-install

private_home "$work"
export STANDIN_RECORD=$out/client-record

app=$out/app
mkdir -p "$app/temp" "$work/peer" "$work/html"
config() {
  cat > "$1/ProductConfig.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Product>
  <ProgName>$2</ProgName>
  <LaunchName>Pexa</LaunchName>
  <CacheName>DemoCache</CacheName>
  <Pipe>$3</Pipe>
</Product>
XML
}
config "$app" Pexa PexaCmd
config "$work/peer" PexaStatus ""
cp "$build/src/tools/stand_in_client" "$app/Pexa"
cp "$build/src/tools/stand_in_client" "$work/peer/PexaStatus"
cp "$build/tests/install_driver_harness" "$app/temp/Updater"
echo "2.0.3" > "$app/version.txt"

# The package: a new version file and a resource folder.
mkdir -p "$work/package/res"
echo "2.1.0" > "$work/package/version.txt"
head -c 400000 /dev/urandom > "$work/package/res/assets.bin"
(cd "$work/package" && zip -q -r "$work/html/update.zip" .)
md5=$(md5sum "$work/html/update.zip" | cut -d' ' -f1)
nginx_start "$work/nginx" "$work/html"
port=$NGINX_PORT

# The status pipe's server stays up while the client is ended; the client serves its command pipe.
"$work/peer/PexaStatus" & peer=$!; pids+=($peer); standin_wait_ready $peer
STANDIN_NO_STATUS=1 "$app/Pexa" --first-start & client=$!; pids+=($client); standin_wait_ready $client
disown "$peer" "$client"  # ended by the driver: no "Killed" notice from bash

echo "client $client runs version $(cat "$app/version.txt"); package at http://127.0.0.1:$port/update.zip (md5 $md5)"
STANDIN_NO_STATUS=1 "$app/temp/Updater" --download --install --forced=1 \
  --host=127.0.0.1:$port --path=/update.zip --md5="$md5" --extract="$app" \
  --client="$app/Pexa" --page='"page=1"' --wait-file="$work/go" \
  --log="$out/updater.log" >"$out/driver-events.txt" &
driver=$!
# While the update runs, the client's side replaces the page-call parameter through "CU_DemoCache".
"$build/src/tools/pipe_write" CU_DemoCache "page=2&room=42" --wait-ms=10000
sleep 0.3
touch "$work/go"
wait $driver

echo "driver events:"; sed 's/^/  /' "$out/driver-events.txt"
echo "client folder now holds version $(cat "$app/version.txt")"
echo "client records ($STANDIN_RECORD/events):"
sed 's/^/  /' "$STANDIN_RECORD/events"
echo "updater log: $out/updater.log"
grep -E "download thread start|kill nelo|read pipe buffer|install success|clientExePath|pass message" \
  "$out/updater.log" | sed 's/^/  /'
grep -q "^status .* msg1:1$" "$STANDIN_RECORD/events"
grep -q "^arg .* page=2&room=42$" "$STANDIN_RECORD/events"
[ "$(cat "$app/version.txt")" = "2.1.0" ]
echo "forced install demo: OK"
