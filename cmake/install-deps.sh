#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and adds the
# deb-src entry the dependency build uses. Idempotent; run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

src=/etc/apt/sources.list.d/debsrc.sources
if [ ! -f "$src" ]; then
  cat > "$src" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_stale=1
fi

pkgs=(cmake make ninja-build python3 dpkg-dev
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
      libz-mingw-w64-dev wine wine64 xvfb xauth msitools googletest 7zip
      osslsigncode nsis curl)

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
