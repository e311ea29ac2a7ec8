#!/usr/bin/env bash
# Builds the tool and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer,
# any report fatal and warnings as errors, and runs the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOMSCAN_SANITIZE=ON \
  -DBOMSCAN_WERROR=ON
cmake --build build-sanitize -j2
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure
