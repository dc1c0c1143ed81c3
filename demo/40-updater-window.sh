#!/usr/bin/env bash
# Demo step: the updater with its window, end to end, the way a user sees it.
# A stand-in client (with its X11 window of class "lumasta") starts the updater for a forced
# update; xdotool plays the user: "立即更新" (update), watch the progress, "立即重启" (restart).
# The updater downloads the package from nginx in four ranges, verifies it, ends the client,
# unpacks the package over the client's folder, tells the client "msg1:1" and starts it again
# with the page-call parameter. Screenshots of each step go to $DEMO_OUT/40-updater-window/.
set -euo pipefail
build=${QORU_BUILD:?} top=${QORU_TOP:?}
source "$top/bench/lib/nginx.sh"
source "$top/demo/lib/standin.sh"
standin_session 40-updater-window
if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: run this step through ./run demo (it starts Xvfb)" >&2
  exit 1
fi

private_home "$work"
export STANDIN_RECORD=$out/client-record
mkdir -p "$STANDIN_RECORD"

# The installed client: app/ with its configuration, the client and the updater in temp/.
app=$out/app
mkdir -p "$app/temp" "$work/peer" "$work/nginx/html/slow" "$work/pkg/res"
cat > "$app/ProductConfig.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Product>
  <ProgName>Pexa</ProgName>
  <LaunchName>Pexa</LaunchName>
  <CacheName>DemoWindowCache</CacheName>
  <Pipe>PexaCmd</Pipe>
</Product>
XML
# The status pipe's server stays up while the update ends the client: a second stand-in.
cat > "$work/peer/ProductConfig.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Product><ProgName>PexaStatus</ProgName><LaunchName>Pexa</LaunchName></Product>
XML
cp "$build/src/tools/stand_in_client" "$app/Pexa"
cp "$build/src/tools/stand_in_client" "$work/peer/PexaStatus"
cp "$build/src/updater/updater" "$app/temp/Updater"
echo "2.0.3" > "$app/version.txt"

# The package: a new version file and 6 MiB of resources.
echo "2.1.0" > "$work/pkg/version.txt"
head -c 6291456 /dev/urandom > "$work/pkg/res/assets.bin"
(cd "$work/pkg" && zip -q -r "$work/nginx/html/slow/update.zip" version.txt res)
md5=$(md5sum "$work/nginx/html/slow/update.zip" | cut -d' ' -f1)

# nginx on a free loopback port; slow/ holds each connection to 256 KiB/s so the progress can
# be seen.
NGINX_SLOW_RATE=256k nginx_start "$work/nginx" "$work/nginx/html"
port=$NGINX_PORT

find_window() {  # class
  timeout 15 xdotool search --sync --onlyvisible --class "$1" 2>/dev/null | head -1
}
shot() {  # name [window]
  "$build/src/tools/x11_shot" ${2:+--window "$2"} "$out/$1.png"
  echo "  screenshot: $out/$1.png"
}
click() {  # window x y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

"$work/peer/PexaStatus" & peer=$!; pids+=($peer); standin_wait_ready $peer
export STANDIN_NO_STATUS=1
STANDIN_WINDOW=1 "$app/Pexa" & client=$!; pids+=($client); standin_wait_ready $client
disown -a
echo "client $client runs version $(cat "$app/version.txt") with its window; the package waits at http://127.0.0.1:$port/slow/update.zip"

"$app/temp/Updater" -url="http://127.0.0.1:$port/slow/update.zip" -md5="$md5" \
  -version_info=2.0.3,2.1.0 -forcedupdate=1 '-pagecallparam="page=class&room=42"' \
  -extractpath="$app/" > "$out/updater.stdout" 2>&1 &
updater=$!
win=$(find_window tamu_updater_wnd_class_name)
[ -n "$win" ] || { echo "no updater window" >&2; exit 1; }
echo "updater window $win: \"$(xdotool getwindowname "$win")\", owned by the client's window"
sleep 0.5
shot 1-offer "$win"

echo "user clicks 立即更新 (update)"
click "$win" 144 264
sleep 2.5
shot 2-downloading "$win"

for _ in $(seq 600); do
  [ -e "$app/temp/update.zip" ] && break
  sleep 0.1
done
sleep 1.5  # the window's once-a-second progress tick turns the page
shot 3-finished "$win"

echo "user clicks 立即重启 (restart)"
click "$win" 144 267
status=0
wait $updater || status=$?
echo "updater ended with $status"

echo "client folder now holds version $(cat "$app/version.txt")"
echo "client records ($STANDIN_RECORD/events):"
sed 's/^/  /' "$STANDIN_RECORD/events"
log=$(ls "$XDG_DATA_HOME"/qoruUpdater/*.log | head -1)
cp "$log" "$out/updater.log"
echo "updater log: $out/updater.log"
grep -E "download thread start|zip total size|begin to install|install success|clientExePath" \
  "$out/updater.log" | sed 's/^/  /'
[ "$status" = 0 ]
grep -q "^status .* msg1:1$" "$STANDIN_RECORD/events"
grep -q "^arg .* page=class&room=42$" "$STANDIN_RECORD/events"
[ "$(cat "$app/version.txt")" = "2.1.0" ]
echo "updater window demo: OK (screenshots in $out)"
