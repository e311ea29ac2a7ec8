#!/usr/bin/env bash
# Builds the fuzzers with Clang, replays the kept corpus, then fuzzes each target for a bounded
# time, warnings as errors. Any finding fails the run and leaves its input in
# build-fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# Clang and its libFuzzer, and what the build needs, from Debian's archive where missing.
scripts/install-deps.sh clang
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang)" >&2; exit 2; }
scripts/install-deps.sh "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"

CXX=clang++ CXXFLAGS="-g -O1" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=None \
  -DBOMSCAN_BUILD_TESTS=OFF -DBOMSCAN_BUILD_FUZZERS=ON -DBOMSCAN_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

mkdir -p build-fuzz/findings
for target in share_format console_text; do
  fuzzer="build-fuzz/tests/fuzz/${target}_fuzzer"
  seeds="tests/fuzz/corpus/${target}"
  work="build-fuzz/corpus/${target}"
  mkdir -p "$work"
  echo "fuzz: ${target}: replaying the kept corpus"
  "$fuzzer" -runs=0 "$seeds"
  echo "fuzz: ${target}: fuzzing for ${seconds} s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/${target}-" "$work" "$seeds"
done
