#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev ccache
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core
  nlohmann-json3-dev libspdlog-dev libfmt-dev libicu-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libepoxy-dev libegl-dev libegl1-mesa-dev libgl-dev libgles-dev libgbm-dev mesa-utils libegl-mesa0 libgl1-mesa-dri
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev
  libxcb-res0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-shape0-dev libxcb-xkb-dev libxcb-ewmh-dev
  libxcb-icccm4-dev libxcb-util-dev libxkbcommon-dev libxkbcommon-x11-dev
  # media, network, files
  libpulse-dev libcurl4-openssl-dev libsodium-dev libarchive-dev
  libfreetype-dev fonts-inter libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libpixman-1-dev libbrotli-dev brotli
  # Studio build and tests
  nodejs npm chromium
  # test tools
  dbus xvfb xauth openbox xdotool xterm x11-utils xcompmgr pulseaudio pulseaudio-utils webkit2gtk-driver imagemagick
  # Presenter window tests: closing through the window manager, the RandR monitor list
  wmctrl x11-xserver-utils
  # hot keys: a second keyboard layout (setxkbmap) and XTest key presses in the grab tests
  x11-xkb-utils libxtst-dev
  # capture benchmark: x11grab of the same window regions, for the CPU-per-frame comparison
  ffmpeg
  # app icons named by desktop entries may be SVG (gdk-pixbuf's loader)
  librsvg2-common
  # usage statistics and updates: a test CA and an HTTPS server of our own, connect tracing
  openssl libssl-dev strace
  # updates: Debian's minisign signs a release the way the release process does
  minisign
  # capture streams: RENDER composes 24-bit windows into 32-bit shared pixmaps (alpha set by the server)
  libxcb-render0-dev
  # window tools: the global mouse-down monitor listens for raw button presses (XInput2)
  libxi-dev
  # build: lld links the big test binaries in half of gold's time (cmake/BrelvanoTargets.cmake)
  lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node and npm may come from outside Debian's packages on some machines; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  echo "deps: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
