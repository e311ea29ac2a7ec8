#!/usr/bin/env bash
# Cross-builds the Windows program for 32-bit (i686) and 64-bit (x86-64) with MinGW-w64, warnings
# as errors, and runs the Windows tests under Wine: the unit tests, then the end-to-end cases
# against the native program's output. Only the 64-bit build runs here; the 32-bit one must build.
# It installs the Debian packages it lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 python3

for arch in i686 x86_64; do
  CXXFLAGS="${CXXFLAGS:-} -Werror" cmake -S . -B "build-win-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release
  cmake --build "build-win-$arch" -j2
done
for arch in i686 x86_64; do
  # The manifest that lets modern Windows take paths longer than MAX_PATH.
  if ! grep -q "longPathAware>true<" "build-win-$arch/bomscan.exe"; then
    echo "test-windows: build-win-$arch/bomscan.exe has no longPathAware manifest" >&2
    exit 1
  fi
done
echo "test-windows: both programs carry the longPathAware manifest"
if [[ ! -x build/bomscan ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j2 --target bomscan
fi

prefix="$(mktemp -d)"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
echo "test-windows: unit tests under Wine"
WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 \
  build-win-x86_64/tests/bomscan_unit_tests.exe --gtest_brief=1
echo "test-windows: end-to-end tests under Wine"
python3 tests/windows/windows_e2e.py build/bomscan build-win-x86_64/bomscan.exe \
  build-win-x86_64/tests/bomscan_hold_file.exe build-win-x86_64/tests/bomscan_raw_command.exe
