#!/usr/bin/env bash
# Demo step: a local nginx serves a freshly made update package; update-fetch downloads it in four
# ranges, joins, checks length and MD5, and leaves update.zip. Then a wrong digest is refused.
set -euo pipefail
build=${QORU_BUILD:?} top=${QORU_TOP:?} out=${DEMO_OUT:?}/update-fetch
source "$top/bench/lib/nginx.sh"
rm -rf "$out"
mkdir -p "$out/html" "$out/package" "$out/download" "$out/home"
export HOME=$out/home XDG_RUNTIME_DIR=$out/home/run XDG_DATA_HOME=$out/home/data \
  XDG_CONFIG_HOME=$out/home/config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
trap nginx_stop EXIT

# The package: a zip of a client folder with a few megabytes of program data.
echo "client 2.0" >"$out/package/version.txt"
head -c $((6 * 1024 * 1024)) /dev/urandom >"$out/package/client.bin"
(cd "$out/package" && zip -q -r "$out/html/update-2.0.zip" .)
md5=$(md5sum "$out/html/update-2.0.zip" | cut -d' ' -f1)
nginx_start "$out/nginx" "$out/html"
url=http://127.0.0.1:$NGINX_PORT/update-2.0.zip
echo "served $url ($(stat -c %s "$out/html/update-2.0.zip") bytes, md5 $md5)"

echo "\$ update-fetch --dir $out/download $url $md5"
"$build/src/tools/update-fetch" --dir "$out/download" "$url" "$md5" 2>"$out/update-fetch.log"
echo "engine log: $out/update-fetch.log"
echo "folder after the download: $(ls "$out/download")"
cmp "$out/html/update-2.0.zip" "$out/download/update.zip"
echo "update.zip is byte-identical to the served package; its entries:"
unzip -l "$out/download/update.zip" | sed 's/^/  /'

# The wrong digest goes to a folder of its own, so the good package stays for the launcher step.
mkdir -p "$out/refused"
echo "\$ update-fetch --dir $out/refused $url 00000000000000000000000000000000"
if "$build/src/tools/update-fetch" --dir "$out/refused" "$url" \
  00000000000000000000000000000000 2>>"$out/update-fetch.log"; then
  echo "a wrong digest was accepted" >&2
  exit 1
fi
echo "folder after the refused download: [$(ls "$out/refused")]"
