#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing) needs, when any is missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail

packages=(g++ cmake ninja-build qt6-base-dev qt6-websockets-dev nlohmann-json3-dev libssl-dev libgl-dev)
if [[ "${1:-build}" == test ]]; then
    # clang-tidy, for the house rules' checks among the tests.
    packages+=(clang-tidy)
    # A real browser for the Chrome helper's tests (and openssl for its stand-in site's certificate); a
    # cross-compiler and wine for the Windows layer's; a window manager and X tools, so that the program's
    # tests close its window and press keys as a user does.
    packages+=(chromium openssl g++-mingw-w64-x86-64-posix wine wine64 xauth xvfb openbox xdotool wmctrl)
    # The whole program driven as a user would: the accessibility bus and its Python client, a session bus,
    # and screenshots.
    packages+=(at-spi2-core python3-pyatspi dbus-daemon imagemagick x11-utils)
    # The formatting check.
    packages+=(clang-format)
    # The Chrome helper's lint and formatting check, whose tools come from npm. A Node.js from elsewhere
    # (which brings its own npm) does as well as Debian's.
    command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
