#!/bin/sh
# Creates the Wine prefix when missing and starts its wineserver and services
# once, with stdio on /dev/null. Without this the first test's process starts the
# long-lived services, they inherit ctest's pipes, and ctest waits for those pipes
# to close. Stop with: WINEPREFIX=... /usr/lib/wine/wineserver -k
: "${WINEPREFIX:?WINEPREFIX must name the build folder's Wine prefix}"
export WINEPREFIX
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
nice -n 19 /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
