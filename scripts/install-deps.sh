#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the application need.
# Idempotent: when everything is present it does nothing (no apt-get update).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libexpected-dev libpcre2-dev libcli11-dev libhowardhinnant-date-dev libicu-dev
  libstb-dev librsvg2-dev libcairo2-dev
  libglfw3-dev libgl-dev libimgui-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  fonts-inter fonts-dejavu-core fonts-dejavu-extra fonts-wqy-microhei fonts-noto-core fonts-noto-color-emoji
  libmpv-dev libsecret-1-dev libsystemd-dev
  libglib2.0-bin dbus-daemon gnome-keyring zenity
  ffmpeg xdg-utils
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  xvfb xauth x11-utils xclip libxtst6
  dpkg-dev desktop-file-utils appstream lintian
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
