#!/usr/bin/env bash
# Builds what a user installs into dist/, from the files git tracks:
#   bomscan_<version>_<arch>.deb               the Linux program, its manual page and copyright
#   bomscan-<version>-windows-i686.zip          bomscan.exe, README.md and LICENSE
#   bomscan-<version>-windows-x86_64.zip
#   bomscan-<version>-x86_64-linux.tar.gz       for any Linux distribution: a static bomscan, the
#   bomscan-<version>-aarch64-linux.tar.gz      batched engine in it, bomscan.1, README.md, LICENSE
# The version is the one in CMakeLists.txt's project(). It installs the Debian packages it lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
version="$(sed -n 's/^project(bomscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[[ -n "$version" ]] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

scripts/install-deps.sh build-essential debhelper dpkg-dev fakeroot git python3 \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 g++-aarch64-linux-gnu
source scripts/cross-target.sh

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source="$work/bomscan-$version"
mkdir -p "$source" dist
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$source"

# Debian's changelog must name the version; it is written here so that CMake stays its one source.
date="$(date -R -u -d "@$(git log -1 --format=%ct)")"
cat >"$source/debian/changelog" <<CHANGELOG
bomscan ($version) unstable; urgency=medium

  * Release $version.

 -- bomscan developers <bomscan@example.org>  $date
CHANGELOG
(cd "$source" && dpkg-buildpackage -b -us -uc >"$work/dpkg-buildpackage.log" 2>&1) || {
  tail -40 "$work/dpkg-buildpackage.log" >&2
  exit 1
}
deb="$(cd "$work" && ls bomscan_"$version"_*.deb)"
cp "$work/$deb" dist/
echo "package: dist/$deb"

for arch in i686 x86_64; do
  cmake -S "$source" -B "$work/win-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBOMSCAN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/win-$arch" -j"$(nproc)" >/dev/null
  zip="dist/bomscan-$version-windows-$arch.zip"
  python3 - "$zip" "$work/win-$arch/bomscan.exe" "$source/README.md" "$source/LICENSE" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for path in sys.argv[2:]:
        archive.write(path, os.path.basename(path))
PY
  echo "package: $zip"
done

# The static programs: the C library is linked in, so the archive runs on any distribution.
stamp="@$(git log -1 --format=%ct)"
for arch in x86_64 aarch64; do
  build="$work/linux-$arch"
  settings=(-DCMAKE_BUILD_TYPE=Release -DBOMSCAN_BUILD_TESTS=OFF -DBOMSCAN_STATIC=ON
    -DCMAKE_EXE_LINKER_FLAGS=-s)
  if [[ "$arch" != "$(uname -m)" ]]; then
    cross_target "$arch"
    settings+=("${cross_cmake[@]}")
  fi
  (cd "$source" && cmake -S . -B "$build" "${settings[@]}" >/dev/null)
  grep -q "^BOMSCAN_BATCHES_BUILT:INTERNAL=uring" "$build/CMakeCache.txt" ||
    { echo "package: the $arch build found no liburing for its batched engine" >&2; exit 1; }
  cmake --build "$build" -j"$(nproc)" --target bomscan >/dev/null
  name="bomscan-$version-$arch-linux"
  mkdir -p "$work/$name"
  cp "$build/bomscan" "$build/bomscan.1" "$source/README.md" "$source/LICENSE" "$work/$name/"
  tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="$stamp" -cf - "$name" |
    gzip -9n >"dist/$name.tar.gz"
  echo "package: dist/$name.tar.gz"
done
