# Sourced by the scripts that cross-build for Linux on another processor (bash).
#   cross_target ARCH    sets cross_root, the target's liburing-dev and C library unpacked, with
#                        links to the cross sysroot's C++ runtime beside them, and cross_cmake,
#                        the CMake arguments that build against them (ARCH: i686, aarch64, s390x)
# None of the target's packages is installed. The emulator runs the programs on that C library:
# it has the character set modules that iconv loads, and the cross sysroot's i686 one hangs in
# every fork under qemu-i386. Some tests run the tool as user 65534, and the emulator must then
# read it, but a checkout may lie in a folder that only its owner may enter. So the files live in
# /tmp, in a folder of this user's that all may read, kept for later runs.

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

fetch_target_files() {
  local arch="$1" deps="$2" debian as_root=()
  [[ $EUID -eq 0 ]] || as_root=(sudo)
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

cross_target() {
  local arch="$1" targets deps
  targets="/tmp/bomscan-cross-$(id -u)"
  (umask 022 && mkdir -p "$targets")
  if [[ -L "$targets" || ! -O "$targets" ]]; then
    echo "cross: $targets is not a folder of this user's" >&2
    return 1
  fi
  chmod 755 "$targets"
  deps="$targets/$arch"
  [[ -e "$deps/root/$(library_dir "$arch")/libstdc++.so.6" ]] ||
    (umask 022 && fetch_target_files "$arch" "$deps")
  cross_root="$deps/root"
  # pkg-config finds the target's liburing, and CMake looks for it under that root as well as
  # under the cross sysroot.
  export PKG_CONFIG_LIBDIR="$cross_root/$(library_dir "$arch")/pkgconfig"
  export PKG_CONFIG_SYSROOT_DIR="$cross_root"
  cross_cmake=(-DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake" -DCROSS_RUN_ROOT="$cross_root")
}
