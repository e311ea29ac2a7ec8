#!/usr/bin/env bash
# Builds the tool and the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer,
# any report fatal, warnings as errors and asserts kept, and runs the suite. It then checks that
# the tests of the callers' contracts ran, since they skip where asserts are compiled out.
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOMSCAN_SANITIZE=ON \
  -DBOMSCAN_WERROR=ON
cmake --build build-sanitize -j"$(nproc)"
ctest --test-dir build-sanitize --output-on-failure

# The whole output is read at once: a reader that stops early would kill the tests with SIGPIPE.
for suite in bomscan_unit_tests bomscan_engine_tests; do
  if ! contracts="$(build-sanitize/tests/$suite --gtest_filter='*Contract*' 2>&1)"; then
    printf '%s\n' "$contracts" >&2
    echo "sanitize: the contract tests of $suite failed" >&2
    exit 1
  fi
  if [[ ! "$contracts" =~ \[\ \ PASSED\ \ \]\ [1-9][0-9]*\ test ]] ||
    [[ "$contracts" == *"[  SKIPPED ]"* ]]; then
    printf '%s\n' "$contracts" >&2
    echo "sanitize: no contract test of $suite ran to the end: asserts are compiled out, or none" \
      "matched" >&2
    exit 1
  fi
done
echo "sanitize: the contract tests ran with asserts on"
