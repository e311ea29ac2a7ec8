#!/usr/bin/env bash
# Installs from Debian's archive what the build needs (liburing-dev for batched probes among it),
# with --tests what the tests need too, and any packages named after that. It installs only what
# is missing, through sudo when not run as root. A package named NAME:ARCH is of a foreign
# architecture, which is added to dpkg first.
#   scripts/install-deps.sh [--tests] [PACKAGE...]
set -euo pipefail
packages=(cmake g++ make pkgconf liburing-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev locales strace util-linux python3 fuse3 python3-fusepy)
  shift
fi
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0
as_root=()
[[ $EUID -eq 0 ]] || as_root=(sudo)
for package in "${missing[@]}"; do
  [[ "$package" == *:* ]] || continue
  dpkg --print-foreign-architectures | grep -qx "${package#*:}" ||
    "${as_root[@]}" dpkg --add-architecture "${package#*:}"
done
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${missing[@]}"
