#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and adds the
# deb-src entry the dependency build uses. Idempotent; run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

src=/etc/apt/sources.list.d/debsrc.sources
if [ ! -f "$src" ]; then
  # The source entry uses the mirror this machine's own Debian entry names.
  uris=$(awk 'BEGIN { RS = "" }
              /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t]|\n|$)/ {
                if (match($0, /(^|\n)URIs:[^\n]*/)) {
                  u = substr($0, RSTART, RLENGTH); sub(/^\n?URIs:[ \t]*/, "", u); print u; exit } }' \
           /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
    uris=$(awk '$1 == "deb" && $0 ~ /debian/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }' \
             /etc/apt/sources.list)
  fi
  [ -n "$uris" ] || { echo "install-deps: no Debian apt source entry to take the mirror from" >&2; exit 1; }
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uris" > "$src"
  apt_stale=1
fi

# llvm-14: its objdump reads the ARM64 images too (tests/e2e/test_import_table.py).
pkgs=(cmake make ninja-build python3 dpkg-dev
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
      libz-mingw-w64-dev wine wine64 xvfb xauth msitools googletest 7zip
      osslsigncode nsis curl llvm-14)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "${apt_stale:-0}" = 1 ]; then
  apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
