#!/bin/sh
# Runs a Windows program under Wine for ctest and the end-to-end suites: the build
# folder's own prefix (never ~/.wine), no display, no Wine debug output, lowest
# CPU priority. WINEPREFIX must be set (the build sets it for ctest).
: "${WINEPREFIX:?WINEPREFIX must name the build folder's Wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY
exec nice -n 19 /usr/lib/wine/wine64 "$@"
