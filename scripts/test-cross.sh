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

source scripts/cross-target.sh

for arch in "${arches[@]}"; do
  build="build-cross-$arch"
  cross_target "$arch"
  echo "test-cross: building for $arch"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOMSCAN_WERROR=ON "${cross_cmake[@]}"
  if ! grep -q "^BOMSCAN_BATCHES_BUILT:INTERNAL=uring" "$build/CMakeCache.txt"; then
    echo "test-cross: the $arch build found no liburing for its batched engine" >&2
    exit 1
  fi
  cmake --build "$build" -j"$(nproc)"
  echo "test-cross: the suite for $arch under qemu-user"
  ctest --test-dir "$build" --output-on-failure -j2
done
