#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing.
# Idempotent: runs apt-get update and install only when something must be installed.
# Then fetches the assets (scripts/fetch_assets.sh), again only what is not cached yet.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
  # build and tests
  cmake g++ pkg-config make libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev            # libFuzzer targets
  # HTTP range client
  libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  # XML, logs, JSON, zip, MD5
  libtinyxml2-dev libeasyloggingpp-dev libjsoncpp-dev libminizip-dev zlib1g-dev libssl-dev
  # frame conversion, GL window and context, face detection (video pre-processor)
  libyuv-dev libglfw3-dev libgl1-mesa-dri libglx-mesa0 libopencv-dev opencv-data
  # PNG and JPEG pictures of the effects library (decoded directly, not through OpenCV)
  libpng-dev libjpeg62-turbo-dev
  # skin engine, dialogs, X11 window queries, Chinese texts
  libgtk-3-dev libx11-dev fonts-wqy-microhei
  # headless GUI in tests and the demo
  xvfb xauth xdotool x11-utils
  # demo, test and benchmark peers
  nginx aria2 axel curl unzip zip time python3   # time: peak memory; python3: bench packages
  zsync                               # delta downloads: the peer of bench/delta.sh
  openssl                             # test CAs and certificates, package signing
  tinyproxy-bin                       # the HTTP proxy of the proxy tests and benchmark
  glib-networking                     # GIO's proxy resolvers (desktop settings, libproxy)
  libglib2.0-bin                      # gio open: the desktop's way to open a scheme link
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

"$here/fetch_assets.sh"
