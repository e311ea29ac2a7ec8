#!/usr/bin/env bash
# Cross-builds the Windows program for 32-bit (i686) and 64-bit (x86-64) with MinGW-w64, warnings
# as errors, and runs the Windows tests under Wine: the 64-bit unit tests and every end-to-end
# case against the native program's output, then the 32-bit unit tests and the focused cases
# under the 32-bit Wine, which runs under qemu-user since this kernel may run no 32-bit code.
# It installs the Debian packages it lacks and registers qemu-user for 32-bit programs, both as
# root; what it cannot do, it skips and says why, or with --no-skip fails.
#   scripts/test-windows.sh [--no-skip]
set -euo pipefail
cd "$(dirname "$0")/.."
# Room kept below 4 GiB, without which the emulated 32-bit Wine cannot map its shared user data.
# It is set for the whole run, since Wine starts 32-bit programs when it creates the prefix, and
# only qemu reads it.
export QEMU_RESERVED_VA=0xf7000000
no_skip=false
[[ "${1:-}" == "--no-skip" ]] && no_skip=true

# Says why the 32-bit program is not run; with --no-skip that is a failure.
skip_wine32() {
  echo "test-windows: SKIPPED the 32-bit program under Wine: $1"
  if $no_skip; then exit 1; fi
}

scripts/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 \
  qemu-user-static python3

as_root=()
[[ $EUID -eq 0 ]] || as_root=(sudo)
# Lets the kernel hand 32-bit x86 programs to qemu-user, the 32-bit Wine among them. The F flag
# opens the emulator now, so it serves any mount namespace.
register_i386() {
  local binfmt=/proc/sys/fs/binfmt_misc
  [[ -e "$binfmt/qemu-i386" ]] && return 0
  [[ -e "$binfmt/register" ]] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" ||
    return 1
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M:0:$magic:$mask:/usr/bin/qemu-i386-static:F" |
    "${as_root[@]}" tee "$binfmt/register" >/dev/null
}

for arch in i686 x86_64; do
  cmake -S . -B "build-win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBOMSCAN_WERROR=ON
  cmake --build "build-win-$arch" -j"$(nproc)"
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
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$(nproc)" --target bomscan
fi

# Before the prefix is made: Wine sets up its 32-bit half then, which needs the emulator.
wine32_problem=""
if ! register_i386; then
  wine32_problem="qemu-user could not be registered for 32-bit programs (binfmt_misc needs root)"
elif ! /usr/lib/wine/wine --version >/dev/null; then
  wine32_problem="the 32-bit Wine does not start here"
fi

# One prefix for both Wines: creating it takes minutes once the 32-bit Wine is installed.
prefix="$(mktemp -d)"
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
echo "test-windows: creating the Wine prefix"
WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w
if [[ -z "$wine32_problem" && ! -e "$prefix/drive_c/windows/syswow64/kernel32.dll" ]]; then
  wine32_problem="the Wine prefix has no 32-bit half (drive_c/windows/syswow64/kernel32.dll is"
  wine32_problem+=" missing): its 32-bit set-up programs did not run under qemu-i386-static"
fi
echo "test-windows: 64-bit unit tests under Wine"
WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 \
  build-win-x86_64/tests/bomscan_unit_tests.exe --gtest_brief=1
echo "test-windows: 64-bit end-to-end tests under Wine"
python3 tests/windows/windows_e2e.py --prefix "$prefix" --native build/bomscan \
  --windows build-win-x86_64/bomscan.exe --sequential build-win-x86_64/bench/bomscan_sequential.exe \
  --hold-file build-win-x86_64/tests/bomscan_hold_file.exe --raw-command build-win-x86_64/tests/bomscan_raw_command.exe

if [[ -n "$wine32_problem" ]]; then
  skip_wine32 "$wine32_problem"
else
  echo "test-windows: 32-bit unit tests and focused end-to-end cases under the emulated Wine"
  echo "test-windows: $(/usr/bin/qemu-i386-static --version | head -n 1)," \
    "QEMU_RESERVED_VA=$QEMU_RESERVED_VA, binfmt entry qemu-i386:"
  sed 's/^/test-windows:   /' /proc/sys/fs/binfmt_misc/qemu-i386
  python3 tests/windows/windows_e2e.py --wine32 --prefix "$prefix" --native build/bomscan \
    --windows build-win-i686/bomscan.exe --sequential build-win-i686/bench/bomscan_sequential.exe \
    --hold-file build-win-i686/tests/bomscan_hold_file.exe \
    --unit-tests build-win-i686/tests/bomscan_unit_tests.exe
fi
