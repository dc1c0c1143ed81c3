#!/usr/bin/env bash
# Demo step: a forced update installed over a running stand-in client.
# nginx serves the package; the driver (the updater without its window) downloads it in four
# ranges, verifies its MD5, ends the client, unpacks over the client's folder, tells the client's
# status pipe "msg1:1" and starts the client again with the page-call parameter, which the
# client replaced through the updater's pipe while the update ran.
set -euo pipefail
build=${QORU_BUILD:?}
out=${DEMO_OUT:?}/30-forced-install
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  # The stand-ins the driver started: their ids are in the records.
  for p in $(sed -n 's/^start \([0-9]*\) .*/\1/p' "$STANDIN_RECORD/events" 2>/dev/null); do
    kill -9 "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data
export XDG_CONFIG_HOME=$work/config STANDIN_RECORD=$out/client-record
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

app=$out/app
mkdir -p "$app/temp" "$work/peer" "$work/nginx/html" "$work/nginx/tmp"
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
python3 - "$work/nginx/html/update.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("version.txt", "2.1.0\n")
    z.writestr("res/notes.txt", "what is new in 2.1.0\n" * 2000)
    z.writestr("res/assets.bin", bytes((i * 131 + i // 977) % 251 for i in range(400000)))
PY
md5=$(md5sum "$work/nginx/html/update.zip" | cut -d' ' -f1)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
n=$work/nginx
cat > "$n/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $n/nginx.pid; error_log $n/error.log warn;
events { worker_connections 64; }
http {
  access_log $n/access.log;
  client_body_temp_path $n/tmp/body; proxy_temp_path $n/tmp/proxy;
  fastcgi_temp_path $n/tmp/fastcgi; uwsgi_temp_path $n/tmp/uwsgi; scgi_temp_path $n/tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $n/html; }
}
CONF
/usr/sbin/nginx -p "$n/" -c "$n/nginx.conf" -e "$n/error.log" >/dev/null 2>&1 &
pids+=($!)

wait_ready() {  # pid
  for _ in $(seq 500); do
    grep -q "^ready $1\$" "$STANDIN_RECORD/events" 2>/dev/null && return 0
    sleep 0.02
  done
  echo "stand-in $1 did not get ready" >&2
  return 1
}
# The status pipe's server stays up while the client is ended; the client serves its command pipe.
"$work/peer/PexaStatus" & peer=$!; pids+=($peer); wait_ready $peer
STANDIN_NO_STATUS=1 "$app/Pexa" --first-start & client=$!; pids+=($client); wait_ready $client
disown -a

echo "client $client runs version $(cat "$app/version.txt"); package at http://127.0.0.1:$port/update.zip (md5 $md5)"
STANDIN_NO_STATUS=1 "$app/temp/Updater" --download --install --forced=1 \
  --host=127.0.0.1:$port --path=/update.zip --md5="$md5" --extract="$app" \
  --client="$app/Pexa" --page='"page=1"' --wait-file="$work/go" \
  --log="$out/updater.log" > "$out/driver-events.txt" &
driver=$!
# While the update runs, the client's side replaces the page-call parameter through "CU_DemoCache".
for _ in $(seq 500); do
  [ -S "$XDG_RUNTIME_DIR/named-pipes/CU_DemoCache" ] && break
  sleep 0.02
done
python3 - "$XDG_RUNTIME_DIR/named-pipes/CU_DemoCache" <<'PY'
import socket, sys, time
for _ in range(200):
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sys.argv[1]); s.sendall(b"page=2&room=42"); s.close(); break
    except OSError:
        time.sleep(0.02)
PY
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
