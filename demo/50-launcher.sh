#!/usr/bin/env bash
# Demo step: the launcher finds the update package that the updater left in temp/, installs it
# (built beside the application folder, switched in as one step), registers the URL scheme
# handler, renames the desktop shortcut and starts the (stand-in) client with the link's payload
# through its update watcher, which confirms the update after 15 s. A second link, opened while
# the client runs, is handed to the running client over its command pipe.
set -euo pipefail
build=${QORU_BUILD:?} top=${QORU_TOP:?} out=${DEMO_OUT:?}/launcher
rm -rf "$out"
app=$out/app
mkdir -p "$app/temp" "$out/home/Desktop" "$out/home/run"
export HOME=$out/home XDG_RUNTIME_DIR=$out/home/run XDG_DATA_HOME=$out/home/data \
  XDG_CONFIG_HOME=$out/home/config STANDIN_RECORD=$out/record STANDIN_WINDOW=1

prog=nelo_client.bin
cp "$build/src/launcher/nelolaunch" "$app/"
cp "$build/src/tools/stand_in_client" "$app/$prog"
cat >"$app/ProductConfig.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Product>
  <ProgName>$prog</ProgName>
  <Protocol>lumasta</Protocol>
  <Pipe>nelo_client_cmd</Pipe>
  <LaunchName>$prog</LaunchName>
  <shortcut_en>Nelo Client</shortcut_en>
  <shortcut_new_en>Nelo Live Class</shortcut_new_en>
  <Args><Item Name="-from_launcher" Value="true"/></Args>
</Product>
XML
mkdir -p "$XDG_CONFIG_HOME/nelo_client"
echo en-US >"$XDG_CONFIG_HOME/nelo_client/Language"
echo "client 1.0" >"$app/version.txt"
printf '[Desktop Entry]\nType=Application\nName=Nelo Client\nExec=/opt/old/nelolaunch\n' \
  >"$HOME/Desktop/Nelo Client.desktop"

# The package the updater left: the one downloaded in the update-fetch step when it ran, else one
# made here. The updater's section files and its copy of itself are left beside it.
left=${DEMO_OUT}/update-fetch/download/update.zip
if [ -f "$left" ]; then
  cp "$left" "$app/temp/update.zip"
  echo "pending package: $left (from the update-fetch step)"
else
  mkdir -p "$out/package"
  echo "client 2.0" >"$out/package/version.txt"
  head -c $((2 * 1024 * 1024)) /dev/urandom >"$out/package/client.bin"
  (cd "$out/package" && zip -q -r "$app/temp/update.zip" .)
  echo "pending package: made here (the update-fetch step left none)"
fi
for f in update.td0 update.td1 update.td2 update.td3 update.td Updater; do echo x >"$app/temp/$f"; done
echo "before: version.txt says '$(cat "$app/version.txt")'; temp/ holds: $(ls "$app/temp" | tr '\n' ' ')"

echo "\$ nelolaunch --url-handler 'lumasta://room=42&token=demo'   (as the scheme handler starts it)"
"$app/nelolaunch" --url-handler 'lumasta://room=42&token=demo' 2>"$out/launcher.log"
echo "exit code $?; launcher records ($out/launcher.log):"
sed 's/^/  /' "$out/launcher.log"
for _ in $(seq 1 100); do grep -q '^ready ' "$out/record/events" 2>/dev/null && break; sleep 0.1; done
client=$(awk '/^start /{print $2; exit}' "$out/record/events")
echo "after: version.txt says '$(cat "$app/version.txt")'; temp/ holds: [$(ls "$app/temp")]; update.zip left: $(ls "$app"/update.zip 2>/dev/null || echo none)"
echo "desktop: $(ls "$HOME/Desktop")"
echo "scheme handler: $(grep '^Exec=' "$XDG_DATA_HOME/applications/lumasta-url-handler.desktop")"
echo "mimeapps.list: $(grep lumasta "$XDG_CONFIG_HOME/mimeapps.list")"

if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  echo "\$ nelolaunch --url-handler 'lumasta://room=43'   (while the client runs)"
  "$app/nelolaunch" --url-handler 'lumasta://room=43' 2>>"$out/launcher.log" &
  launcher=$!
  win=$(timeout 10 xdotool search --sync --onlyvisible --name '^Prompt$' | head -1)
  echo "the box \"$(xdotool getwindowname "$win")\" appeared; dismissing it"
  xdotool windowfocus --sync "$win" && sleep 0.3 && xdotool key Return
  wait "$launcher" && echo "exit code 0"
  sleep 0.3
fi
echo "what the client saw ($out/record/events):"
sed 's/^/  /' "$out/record/events"
# The watcher started the client and watches it for 15 s; the client stays up: confirmed.
for _ in $(seq 1 200); do pgrep -f -- "--update-watch $app" >/dev/null || break; sleep 0.1; done
echo "update watch: $(grep -o 'update confirmed.*\|update rolled back.*' "$out/launcher.log")"
echo "beside the folder: $(ls -A "$out" | grep '^\.app\.' | tr '\n' ' ')"
[ -n "$client" ] && kill "$client"
grep -q '2.0' "$app/version.txt"
