#!/bin/sh
# Runs a Windows program under the 64-bit Wine loader (the `wine` wrapper
# would pick the 32-bit one, which cannot start here).
# Address-space randomisation off: this Wine has no preloader to reserve the
# low addresses first, so now and then a random mapping takes the place of
# the shared user data and the program dies at start ("failed to map the
# shared user data", exit code 1, nothing else said). Wine's own children
# inherit the setting.
export WINELOADER=/usr/lib/wine/wine64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Wine keeps no owners (every file reads as the prefix user's): a test build
# reads folders as owned by Administrators, as an elevated engine's are on
# Windows. A test that plays another owner sets its own; empty: Wine's answer.
export VEK_TEST_FOLDER_OWNER="${VEK_TEST_FOLDER_OWNER-S-1-5-32-544}"
exec setarch "$(uname -m)" --addr-no-randomize /usr/lib/wine/wine64 "$@"
