#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine (as root):
#   tools/build.sh sample   install, build the engine, compose and run a sample setup
#   tools/build.sh test     install, build x86_64 and i686, run every test
#   tools/build.sh build    build only (packages and dependencies assumed present)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=${1:-test}
jobs=$(nproc)

configure_and_build() { # arch tests(ON/OFF) [dir]
  local arch=$1 tests=$2 dir="${3:-build/$1}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
    -DVEK_TESTS="$tests" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "$mode" in
  sample)
    bash cmake/install-deps.sh
    bash cmake/install-zig.sh
    bash cmake/build-deps.sh x86_64
    bash cmake/build-7zip.sh x86_64 aarch64
    # A folder of its own: the test build keeps its tests.
    configure_and_build x86_64 OFF build/sample
    tools/wine-session.sh python3 tools/sample.py build/sample
    ;;
  test)
    # Cheapest check first: every include points down the layers.
    python3 tools/check-layers.py
    bash cmake/install-deps.sh
    bash cmake/install-zig.sh
    bash cmake/build-deps.sh x86_64 i686
    bash cmake/build-7zip.sh x86_64 i686 aarch64
    # The i686 build also puts together what a setup author ships (build/i686/ship).
    configure_and_build i686 OFF
    configure_and_build x86_64 ON
    VEK_SHIP_REQUIRED=1 tools/wine-session.sh ctest --test-dir build/x86_64 --output-on-failure -j "$jobs" --timeout 300
    ;;
  build)
    configure_and_build x86_64 ON
    ;;
  *) echo "usage: tools/build.sh sample|test|build" >&2; exit 2 ;;
esac
