#!/usr/bin/env bash
# Checks the Linux archives that scripts/package.sh leaves in dist/: each holds the program, its
# manual page, README.md and LICENSE; `file` finds the program static; and the end-to-end suite
# runs against it, natively on x86-64, and on aarch64 under qemu-user with no sysroot for the
# program. Each program also runs with an empty environment in an empty folder, the aarch64 one
# under qemu-user with no sysroot.
# It needs the suites built: build/ by the README's test command, build-cross-aarch64/ by
# scripts/test-cross.sh aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
version="$(sed -n 's/^project(bomscan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
source scripts/cross-target.sh

fail() {
  echo "test-archives: $*" >&2
  exit 1
}

command -v file >/dev/null || fail "file is missing (apt-get install file)"
suite_x86_64=build/tests/bomscan_e2e_tests
suite_aarch64=build-cross-aarch64/tests/bomscan_e2e_tests
[[ -x "$suite_x86_64" ]] || fail "no $suite_x86_64: run the README's test command first"
[[ -x "$suite_aarch64" ]] || fail "no $suite_aarch64: run scripts/test-cross.sh aarch64 first"
[[ -x /usr/bin/qemu-aarch64-static ]] || fail "qemu-aarch64-static is missing (qemu-user-static)"

# The unprivileged cases run the program as user 65534, who must reach it.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

unpack() {
  local arch="$1" name="bomscan-$version-$1-linux"
  local archive="dist/$name.tar.gz"
  [[ -f "$archive" ]] || fail "no $archive: run scripts/package.sh first"
  tar -xzf "$archive" -C "$work"
  local member
  for member in bomscan bomscan.1 README.md LICENSE; do
    [[ -f "$work/$name/$member" ]] || fail "$archive holds no $member"
  done
  program="$work/$name/bomscan"
  local kind
  kind="$(file -b "$program")"
  [[ "$kind" == *"statically linked"* ]] || fail "$archive: the program is not static: $kind"
  echo "test-archives: $archive: $kind"
}

# Runs the command with an empty environment in an empty folder, which must give the summary of
# an empty scan.
check_empty_run() {
  local empty="$work/empty" expected
  mkdir -p "$empty"
  expected="$(printf 'bomscan - UTF-8 byte order mark check\n\n\n\nComplete 0 file(s) processed; 0 (0 %%) of them contained the BOM.\n' | od -An -tx1)"
  [[ "$(cd "$empty" && env -i "$@" </dev/null | od -An -tx1)" == "$expected" ]] ||
    fail "$* wrote another output under env -i in an empty folder"
  echo "test-archives: $* runs under env -i in an empty folder"
}

unpack x86_64
check_empty_run "$program"
echo "test-archives: the end-to-end suite against the x86-64 archive's program"
BOMSCAN_TEST_PROGRAM="$program" "$suite_x86_64" --gtest_brief=1

unpack aarch64
[[ "$(file -b "$program")" == *aarch64* ]] || fail "the aarch64 archive holds another processor's program"
check_empty_run /usr/bin/qemu-aarch64-static "$program"
cross_target aarch64
echo "test-archives: the end-to-end suite against the aarch64 archive's program under qemu-user"
BOMSCAN_TEST_PROGRAM="$program" BOMSCAN_TEST_EMULATOR=/usr/bin/qemu-aarch64-static \
  /usr/bin/qemu-aarch64-static -L "$cross_root" "$suite_aarch64" --gtest_brief=1
echo "test-archives: both archives checked"
