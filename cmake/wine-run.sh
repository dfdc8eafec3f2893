#!/bin/sh
# Runs a Windows program under the 64-bit Wine loader (the `wine` wrapper
# would pick the 32-bit one, which cannot start here).
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
exec /usr/lib/wine/wine64 "$@"
