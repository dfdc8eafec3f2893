#!/usr/bin/env bash
# Builds the MinGW static libraries that Debian does not package for MinGW
# (PCRE2 with 16-bit code units, libjpeg-turbo, libpng over Debian's MinGW
# zlib, pugixml in wide-character mode) and GoogleTest, from Debian's sources, into a cache outside the clone.
# A build is redone only when its source version or this script changes.
#   build-deps.sh ARCH...   (ARCH: x86_64 or i686)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VEK_DEPS_CACHE:-$HOME/.cache/vek-deps}
jobs=$(nproc)
mkdir -p "$cache/src"
script_sum=$(sha1sum "$0" | cut -c1-12)

fetch_source() { # package -> prints the unpacked source folder
  local pkg=$1 dir
  dir=$(find "$cache/src" -maxdepth 1 -type d -name "$pkg-*" | sort | tail -n1)
  if [ -z "$dir" ]; then
    (cd "$cache/src" && apt-get source -qq "$pkg" >/dev/null 2>&1) ||
      { echo "build-deps: apt-get source $pkg failed" >&2; exit 1; }
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$pkg-*" | sort | tail -n1)
  fi
  echo "$dir"
}

cmake_dep() { # name arch srcdir cmake-args...
  local name=$1 arch=$2 src=$3; shift 3
  local prefix="$cache/$arch"
  local stamp="$prefix/.$name.stamp" want
  want="$(basename "$src") $script_sum"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return; fi
  echo "build-deps: $name for $arch" >&2
  local b="$cache/build/$arch/$name"
  rm -rf "$b"; mkdir -p "$b"
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-$arch.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$b.log" 2>&1 ||
    { tail -n 30 "$b.log" >&2; exit 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
    { tail -n 30 "$b.log" >&2; exit 1; }
  echo "$want" > "$stamp"
}

# The libraries the engine links are built for size like the engine itself
# (cmake/EngineSize.cmake): -Os, and sections per function so that the
# engine's link drops what it never calls.
size_flags="-Os -DNDEBUG -ffunction-sections -fdata-sections"

for arch in "$@"; do
  # No C++ exception ever passes through the C libraries (they report errors
  # by result or longjmp), and i686 unwinds its structured exceptions by
  # frame, not by table: their unwind tables there are dead weight. x64
  # Windows needs unwind data on every function, so it keeps them.
  c_flags="$size_flags"
  [ "$arch" = i686 ] && c_flags="$c_flags -fno-asynchronous-unwind-tables"
  pcre=$(fetch_source pcre2)
  cmake_dep pcre2 "$arch" "$pcre" -DCMAKE_C_FLAGS_RELEASE="$c_flags" -DBUILD_SHARED_LIBS=OFF \
    -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_8=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF
  jpeg=$(fetch_source libjpeg-turbo)
  # NO_GETENV: no memory limit read from the environment, and no sscanf with it.
  cmake_dep libjpeg "$arch" "$jpeg" -DCMAKE_C_FLAGS_RELEASE="$c_flags -DNO_GETENV" \
    -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  png=$(fetch_source libpng1.6)
  mingw=/usr/$arch-w64-mingw32
  cmake_dep libpng "$arch" "$png" -DCMAKE_C_FLAGS_RELEASE="$c_flags" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DZLIB_INCLUDE_DIR="$mingw/include" -DZLIB_LIBRARY="$mingw/lib/libz.a"
  xml=$(fetch_source pugixml)
  # C++: its XPath reports errors by exception. No STL interface: its stream
  # loads and saves would bring the C++ streams and locales (half a megabyte).
  cmake_dep pugixml "$arch" "$xml" -DCMAKE_CXX_FLAGS_RELEASE="$size_flags" -DBUILD_SHARED_LIBS=OFF \
    -DPUGIXML_WCHAR_MODE=ON -DPUGIXML_NO_STL=ON -DPUGIXML_BUILD_TESTS=OFF
  cmake_dep googletest "$arch" /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
done
