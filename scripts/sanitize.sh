#!/usr/bin/env bash
# Builds the tool and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer,
# any report fatal, and runs the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The sanitizers make GCC warn of uninitialized use inside the standard library where none is.
warnings="-Wno-maybe-uninitialized"
CXXFLAGS="${CXXFLAGS:-} $flags $warnings" LDFLAGS="$flags" \
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-sanitize -j2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure
