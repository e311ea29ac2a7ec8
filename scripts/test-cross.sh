#!/usr/bin/env bash
# Cross-builds the Linux program and its tests for other processors, warnings as errors, and runs
# the whole CTest suite under qemu-user. The batched engine is built too, against the target's
# liburing from Debian's archive; the emulator has no io_uring, so its tests skip there.
#   scripts/test-cross.sh [ARCH...]    ARCH: i686, aarch64, s390x (all three by default)
# It installs the Debian packages it lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
((${#arches[@]})) || arches=(i686 aarch64 s390x)
compilers=()
for arch in "${arches[@]}"; do
  case "$arch" in
    i686 | aarch64 | s390x) compilers+=("g++-$arch-linux-gnu") ;;
    *) echo "test-cross: unknown ARCH $arch (i686, aarch64 or s390x)" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh --tests qemu-user-static libgtest-dev "${compilers[@]}"

as_root=()
[[ $EUID -eq 0 ]] || as_root=(sudo)

# Debian's name of an architecture, which its packages carry, and the folder of its libraries.
debian_arch() {
  case "$1" in
    i686) echo i386 ;;
    aarch64) echo arm64 ;;
    *) echo "$1" ;;
  esac
}
library_dir() {
  case "$1" in
    i686) echo usr/lib/i386-linux-gnu ;;
    *) echo "usr/lib/$1-linux-gnu" ;;
  esac
}

# The target's liburing-dev, for the batched engine, and its C library, unpacked into a folder
# of their own, with links to the cross sysroot's C++ runtime beside it. The emulator runs the programs
# on that C library: it has the character set modules that iconv loads, and the cross sysroot's
# i686 one hangs in every fork under qemu-i386. None of the target's packages is installed.
fetch_target_files() {
  local arch="$1" deps="$2" debian
  debian="$(debian_arch "$arch")"
  if ! dpkg --print-foreign-architectures | grep -qx "$debian"; then
    "${as_root[@]}" dpkg --add-architecture "$debian"
    "${as_root[@]}" apt-get update
  fi
  rm -rf "$deps"
  mkdir -p "$deps"
  (cd "$deps" && apt-get download "liburing-dev:$debian" "libc6:$debian" &&
    for package in *.deb; do dpkg-deb -x "$package" root; done && rm ./*.deb)
  local library
  for library in libstdc++.so.6 libgcc_s.so.1; do
    ln -s "/usr/$arch-linux-gnu/lib/$library" "$deps/root/$(library_dir "$arch")/$library"
  done
}

# Some tests run the tool as user 65534, and the emulator must then read the target's C library,
# but a checkout may lie in a folder that only its owner may enter. So the target files live in
# /tmp, in a folder of this user's that all may read, kept for later runs.
umask 022
targets="/tmp/bomscan-cross-$(id -u)"
mkdir -p "$targets"
if [[ -L "$targets" || ! -O "$targets" ]]; then
  echo "test-cross: $targets is not a folder of this user's" >&2
  exit 1
fi
chmod 755 "$targets"

for arch in "${arches[@]}"; do
  build="build-cross-$arch"
  deps="$targets/$arch"
  libraries="$deps/root/$(library_dir "$arch")"
  [[ -e "$libraries/libstdc++.so.6" ]] || fetch_target_files "$arch" "$deps"
  echo "test-cross: building for $arch"
  CXXFLAGS="${CXXFLAGS:-} -Werror" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake" \
    -DLIBURING_INCLUDE_DIR="$deps/root/usr/include" \
    -DLIBURING_LIBRARY="$libraries/liburing.a" -DCROSS_RUN_ROOT="$deps/root"
  cmake --build "$build" -j2
  echo "test-cross: the suite for $arch under qemu-user"
  ctest --test-dir "$build" --output-on-failure -j2
done
