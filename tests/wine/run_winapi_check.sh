#!/usr/bin/env bash
# Builds the Windows layer into a small check program with MinGW-w64 and runs it under wine twice: once
# as Windows is (its moves are made against a file that another handle holds open, the taskbar's progress
# bar is set on a real window, a loopback connection's owner is looked up), and once with shell32 and the taskbar's library switched off, when the
# shell's calls must fall back quietly. Then a second program crashes on purpose in
# each of the ways the crash handler must survive, and each time the handler must have left its log entry
# and a minidump.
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
    -I"$root/src" "$root/src/orlinth/platform/winapi_windows.cpp" \
    "$root/tests/wine/winapi_check.cpp" -static -lws2_32 -o "$exe"
crash_exe=$out/crash_check.exe
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
    -I"$root/src" -I"$root/tests" "$root/src/orlinth/platform/winapi_windows.cpp" \
    "$root/src/orlinth/platform/crash_handler_windows.cpp" "$root/tests/wine/crash_check.cpp" -static -o "$crash_exe"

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
# With no display, wine makes windows only through its null display driver, chosen in the prefix's registry
# and read by wine's desktop when it starts. It is chosen for the runs of the check program (the taskbar's
# progress bar is set on a real window) and dropped before the crashes, whose reports wine's debugger would
# otherwise show in a window that no one can close. Each time the wineserver is let go, desktop and all.
graphics_driver() {
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 "$wine" reg "$1" 'HKCU\Software\Wine\Drivers' /v Graphics "${@:2}" /f >/dev/null
    timeout 30 "$wineserver" -w
}
echo "== as Windows is (the first start also makes the wine prefix)"
graphics_driver add /d null
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 "$wine" "$exe"
# Right after, while wine's desktop from the run above is still up: a desktop started in this run would be
# started without the shell as well, and hang on it.
echo "== without shell32 and the taskbar's library"
WINEDLLOVERRIDES="mscoree,mshtml=;shell32=d;explorerframe=d" timeout 120 "$wine" "$exe" --without-shell
graphics_driver delete

# Each way of crashing in a folder of its own. wine's own debugger reports a crash after the handler (the
# check has a console); its report is noise here. The exit status is not looked at: what wine's debugger
# leaves there differs between machines. The check prints a line when it goes on past its crash, so that
# line is what proves the program went no further.
# Usage: check_crash <how> <thread name in the entry> <regular expression for the entry's second line>
check_crash() {
    local how=$1 thread=$2 description=$3
    echo "== a crash: $how"
    local crash_dir=$scratch/crash-$how output=$scratch/crash-$how.out status=0
    mkdir -p "$crash_dir"
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 "$wine" "$crash_exe" "Z:${crash_dir//\//\\}" "$how" >"$output" 2>&1 ||
        status=$?
    show_output() {
        echo "exit status $status; what the crash check printed:"
        cat "$output"
    }
    ((status != 124)) || { show_output; fail "$how: the crash check hung"; }
    if grep -q '^crash check: ' "$output"; then
        show_output
        fail "$how: the crash check did not crash"
    fi
    local log=$crash_dir/orlinth.log
    [[ -f $log ]] || { show_output; fail "$how: the crash left no log entry"; }
    # The log's lines end the Windows way.
    local entry
    entry=$(tr -d '\r' <"$log")
    echo "$entry"
    local heading="^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} CRITICAL \\[$thread\\] orlinth\\.app: Unexpected error\$"
    (($(grep -Ec "$heading" <<<"$entry") == 1)) || fail "$how: not one CRITICAL \"Unexpected error\" entry on the thread $thread"
    [[ $(sed -n 2p <<<"$entry") =~ $description ]] || fail "$how: the entry's second line is not /$description/"
    local frames
    frames=$(grep -Ec '^  crash_check\.exe\+0x[0-9a-f]+$' <<<"$entry" || true)
    ((frames >= 3)) || fail "$how: the stack has $frames frames in the program, expected the crash's, its callers' and the thread's start"
    local dump
    dump=$(grep -Eo 'crash-[0-9]{8}-[0-9]{6}\.dmp$' <<<"$entry") || fail "$how: the entry names no minidump"
    [[ -f $crash_dir/$dump ]] || fail "$how: the minidump $dump is missing"
    [[ $(head -c 4 "$crash_dir/$dump") == MDMP ]] || fail "$how: $dump is not a minidump"
    echo "ok: $how was logged with its stack, and $dump was written"
}

place='at crash_check\.exe\+0x[0-9a-f]+'
null_write="^EXCEPTION_ACCESS_VIOLATION \\(0xC0000005\\) $place: writing address 0x0\$"
check_crash access-violation main "$null_write"
check_crash stack-overflow overflow "^EXCEPTION_STACK_OVERFLOW \\(0xC00000FD\\) $place\$"
check_crash heap-corruption main "$null_write"
check_crash abort main '^SIGABRT: abort was called$'
