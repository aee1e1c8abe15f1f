#!/bin/sh
# Prepares the Wine prefix the end-to-end suites run the Windows programs in
# (<build>/wineprefix-e2e, used by the launcher scripts beside the exes) and starts
# its services once (wine-warm.sh).
#
# The roaming application-data folder is redirected to the per-process variable
# VARNOLINK_TEST_APPDATA through the "User Shell Folders" entry, the folder
# redirection Windows itself uses. Each test thereby gets its own configuration
# folder, as HOME gives it on Linux; without the variable the system cannot name
# the folder, which is how a test reaches the "no configuration folder" case.
: "${WINEPREFIX:?WINEPREFIX must name the end-to-end Wine prefix}"
export WINEPREFIX
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
"$(dirname "$0")/wine-warm.sh"
nice -n 19 /usr/lib/wine/wine64 reg add \
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
  /v AppData /t REG_EXPAND_SZ /d '%VARNOLINK_TEST_APPDATA%' /f </dev/null >/dev/null 2>&1
