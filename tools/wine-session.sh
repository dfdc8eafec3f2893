#!/usr/bin/env bash
# Runs a command inside one throw-away Wine session: a fresh 64-bit prefix,
# one persistent wineserver (a launch then costs ~0.1 s instead of ~3 s) and
# an Xvfb display for anything that makes a window. Everything is removed at
# the end.   wine-session.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vek-wine.XXXXXX)
export WINEPREFIX="$work/prefix"
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=-all
# No Mono/Gecko prompts, no host menu entries, no crash debugger window.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export VEK_WINE_RUN="$here/../cmake/wine-run.sh"

xvfb_pid=""; server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    # The server must be gone before we return: a survivor would keep the
    # caller's output pipe open and hang whoever reads it.
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -fbdir "$work" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export VEK_FBDIR="$work"

mkdir -p "$WINEPREFIX"
# Foreground mode keeps $! the server itself; no inherited pipes.
"$WINESERVER" -f -p </dev/null >/dev/null 2>&1 &
server_pid=$!
"$VEK_WINE_RUN" wineboot -i >/dev/null 2>&1
# No window manager here: a managed window would make Wine wait about 2 s on
# every hide, with the hiding thread blocked meanwhile.
"$VEK_WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

# The desktop's owner (explorer.exe /desktop) is started by whichever program
# first needs the desktop, and it inherits that program's Unix stderr. Wine
# ends it one second after its last user is gone; while other programs keep
# using the desktop it stays, and so does the first program's output pipe:
# ctest then waits for the end of a test that has long ended. So the desktop
# is started here, by a program with no output pipe of anyone's, and that
# program (cmd reading a FIFO nobody writes to) uses it until the end.
mkfifo "$work/keeper.in"
exec 7<>"$work/keeper.in"
: >"$work/keeper.out"
"$VEK_WINE_RUN" cmd.exe /k "start /wait rundll32.exe user32.dll,GetDesktopWindow & echo desktop-up" \
  <"$work/keeper.in" >"$work/keeper.out" 2>/dev/null 7>&- &
SECONDS=0
until grep -q '^desktop-up' "$work/keeper.out"; do
  if [ "$SECONDS" -ge 300 ]; then echo "wine-session: the desktop did not start" >&2; exit 1; fi
  sleep 0.2
done
"$@" 7>&-
