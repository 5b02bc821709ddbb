#!/usr/bin/env bash
# Builds the Windows layer into a small check program with MinGW-w64 and runs it under wine twice: once
# as Windows is, and once with shell32 switched off, when the shell's calls must fall back quietly.
# Everything wine makes lives in a throwaway prefix and home folder, removed at the end.
# Usage: run_winapi_check.sh <source root> <output folder>
set -euo pipefail
root=$1
out=$2

fail() {
    echo "winapi check: $*" >&2
    exit 1
}
first_of() {
    for candidate in "$@"; do
        command -v "$candidate" 2>/dev/null && return 0
    done
    return 1
}

cxx=$(first_of x86_64-w64-mingw32-g++-posix) ||
    fail "x86_64-w64-mingw32-g++-posix is missing: install g++-mingw-w64-x86-64-posix (scripts/install-deps.sh test)"
wine=$(first_of wine64 /usr/lib/wine/wine64 wine) || fail "wine is missing: install wine and wine64 (scripts/install-deps.sh test)"
wineserver=$(first_of wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver) ||
    fail "wineserver is missing: install wine and wine64 (scripts/install-deps.sh test)"

mkdir -p "$out"
exe=$out/winapi_check.exe
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$root/src/orlinth/platform" "$root/src/orlinth/platform/winapi_windows.cpp" \
    "$root/tests/wine/winapi_check.cpp" -static -o "$exe"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orlinth-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
stop_wine() {
    # Only the wineserver of this prefix; it takes the prefix's processes with it.
    timeout 30 "$wineserver" -k 2>/dev/null || true
    timeout 30 "$wineserver" -w 2>/dev/null || true
    rm -rf "$scratch"
}
trap stop_wine EXIT

# No Mono or Gecko: the first start would otherwise offer to install them.
echo "== as Windows is (the first start also makes the wine prefix)"
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 "$wine" "$exe"
echo "== without shell32"
WINEDLLOVERRIDES="mscoree,mshtml=;shell32=d" timeout 120 "$wine" "$exe" --without-shell
