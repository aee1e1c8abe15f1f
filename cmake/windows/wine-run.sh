#!/bin/sh
# Runs a Windows program under Wine for ctest and the end-to-end suites: the build
# folder's own prefix (never ~/.wine), no display, no Wine debug output, lowest
# CPU priority. WINEPREFIX must be set (the build sets it for ctest).
: "${WINEPREFIX:?WINEPREFIX must name the build folder's Wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY
# Wine converts Linux file names and the environment with the locale's character
# set; they are UTF-8 here, and in the C locale a name like "Jürgen" is lost.
export LC_ALL=C.UTF-8
exec nice -n 19 /usr/lib/wine/wine64 "$@"
