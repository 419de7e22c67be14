#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build the app (with --tests, also to run the test
# suite headless; with --bench, also to run bench/run: the peers it compares against and its
# headless desktop). Only missing packages are installed, so a warm machine pays nothing.
set -euo pipefail

build=(build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsoup-3.0-dev
       nlohmann-json3-dev libx11-dev libglib2.0-bin
       dpkg-dev file librsvg2-common hunspell-en-us bubblewrap xdg-dbus-proxy)
tests=(libgtest-dev xvfb xauth xdotool x11-utils x11-xkb-utils wmctrl openbox dbus dbus-x11 python3 python3-gi gir1.2-gtk-3.0 gir1.2-keybinder-3.0
       python3-dbusmock openssl curl locales desktop-file-utils util-linux
       lintian appstream man-db weston mutter)

bench=(chromium curl openssl xvfb xauth dbus python3 locales binutils bubblewrap xdg-dbus-proxy)

wanted=("${build[@]}")
for arg in "$@"; do
  case "$arg" in
    --tests) wanted+=("${tests[@]}") ;;
    --bench) wanted+=("${bench[@]}") ;;
    *) echo "usage: $0 [--tests] [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
