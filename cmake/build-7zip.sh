#!/usr/bin/env bash
# Builds the 7z format code that the archive library vek.lib is made of, from
# Debian's `7zip` source package, as a static MinGW library with its headers
# into ~/.cache/vek-deps/<arch> (lib/lib7zcore.a, include/7zip). For x86_64 it
# also builds 7-Zip's own console program (bin/7zr.exe) for the benchmark;
# aarch64 is built with zig (cmake/install-zig.sh) for the ARM64 library.
# A build is redone only when the source version or this script changes.
#   build-7zip.sh ARCH...   (ARCH: x86_64, i686 or aarch64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VEK_DEPS_CACHE:-$HOME/.cache/vek-deps}
jobs=$(nproc)
mkdir -p "$cache/src"
script_sum=$( (cat "$0" "$here/7zip/CMakeLists.txt") | sha1sum | cut -c1-12)

src=$(find "$cache/src" -maxdepth 1 -type d -name "7zip-*" | sort | tail -n1)
if [ -z "$src" ]; then
  (cd "$cache/src" && apt-get source -qq 7zip >/dev/null 2>&1) ||
    { echo "build-7zip: apt-get source 7zip failed" >&2; exit 1; }
  src=$(find "$cache/src" -maxdepth 1 -type d -name "7zip-*" | sort | tail -n1)
fi
want="$(basename "$src") $script_sum"

for arch in "$@"; do
  prefix="$cache/$arch"
  stamp="$prefix/.7zip.stamp"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then continue; fi
  echo "build-7zip: 7z library for $arch" >&2
  b="$cache/build/$arch/7zip"
  rm -rf "$b" "$prefix/include/7zip"; mkdir -p "$b"
  { cmake -S "$here/7zip" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-$arch.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DSEVENZIP_SRC="$src" &&
    cmake --build "$b" -j "$jobs" && cmake --install "$b"; } >"$b.log" 2>&1 ||
    { tail -n 30 "$b.log" >&2; exit 1; }

  if [ "$arch" = x86_64 ]; then
    # 7-Zip's own console program, built the same way (C code, no assembler),
    # as the yardstick of the extraction benchmark.
    echo "build-7zip: 7zr.exe for $arch" >&2
    o="$cache/build/$arch/7zr"
    rm -rf "$o"; mkdir -p "$o" "$prefix/bin"
    make -C "$src/CPP/7zip/Bundles/Alone7z" -f makefile.gcc -j "$jobs" O="$o" \
      SystemDrive=C: MSYSTEM=MINGW64 IS_X64=1 CFLAGS_WARN_WALL= \
      CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
      RC=x86_64-w64-mingw32-windres >"$o.log" 2>&1 ||
      { tail -n 30 "$o.log" >&2; exit 1; }
    cp "$o/7zr.exe" "$prefix/bin/7zr.exe"
  fi
  echo "$want" > "$stamp"
done
