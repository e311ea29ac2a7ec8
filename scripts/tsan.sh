#!/usr/bin/env bash
# Builds the tool and the unit and engine tests with ThreadSanitizer (GCC), warnings as errors
# and asserts kept, and runs what has threads under it: the tests of the lanes, of the listing
# that feeds them and of the terminal's writer, then real scans of a folder of 10,000 files,
# enough for the lanes, on two processors at least: one to the end, one on a terminal, one whose
# reader goes away, and one that a file it may not read ends far into the listing, run as user
# 65534; and the scan to the end again with io_uring refused, where lanes of the one-by-one probe
# take the files. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "tsan: $*" >&2
  exit 1
}

command -v python3 >/dev/null || fail "python3 is missing (apt-get install python3)"
command -v setpriv >/dev/null || fail "setpriv is missing (apt-get install util-linux)"
command -v strace >/dev/null || fail "strace is missing (apt-get install strace)"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOMSCAN_TSAN=ON -DBOMSCAN_WERROR=ON
cmake --build build-tsan -j"$(nproc)" --target bomscan bomscan_no_io_uring bomscan_unit_tests \
  bomscan_engine_tests

# A report ends the program at once with its own status, which no run of the tool gives.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
readonly tsan_status=66

# The files, the programs and the logs; user 65534 reads them all.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The runtime maps its shadow memory at fixed addresses, which GCC's fails to find room for
# where the kernel randomizes mappings widely ("unexpected memory mapping"). Without the
# randomization, where the kernel lets a process turn it off, it finds that room.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
printf '#include <thread>\nint main() { std::thread([] {}).join(); }\n' >"$work/trivial.cpp"
"${CXX:-c++}" -fsanitize=thread -o "$work/trivial" "$work/trivial.cpp" ||
  fail "no ThreadSanitizer program can be built: is GCC's runtime missing? (apt-get install" \
    "libtsan2)"
if ! "${no_aslr[@]}" "$work/trivial"; then
  if ((${#no_aslr[@]})); then
    fail "a trivial ThreadSanitizer program cannot start, even without address randomization"
  fi
  fail "a trivial ThreadSanitizer program cannot start, and setarch -R may not turn off the" \
    "address randomization here (vm.mmap_rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null))"
fi
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
"${as_nobody[@]}" "${no_aslr[@]}" "$work/trivial" ||
  fail "the ThreadSanitizer runtime cannot start as user 65534"

# The death tests start the program afresh rather than fork it, as the runtime's threads and
# those of the lanes would not survive a fork.
# Fails unless the tests of suite $1 that filter $2 names all pass, and one runs at least.
run_tests() {
  local status=0 tests
  tests="$("${no_aslr[@]}" "build-tsan/tests/$1" --gtest_filter="$2" \
    --gtest_death_test_style=threadsafe 2>&1)" || status=$?
  if ((status != 0)); then
    printf '%s\n' "$tests" >&2
    [[ "$status" == "$tsan_status" || "$tests" == *"WARNING: ThreadSanitizer"* ]] &&
      fail "ThreadSanitizer reported the tests $2 of $1 (status $status)"
    fail "the tests $2 of $1 failed under ThreadSanitizer (status $status)"
  fi
  printf '%s\n' "$tests"
  [[ "$tests" =~ \[\ \ PASSED\ \ \]\ [1-9][0-9]*\ test ]] || fail "no test $2 of $1 ran"
}
run_tests bomscan_engine_tests 'BatchLanes*:ReferenceProbe*'
run_tests bomscan_unit_tests 'ListedFiles*:ThreadedTerminal*'

# Beyond a few thousand files a scan spreads them over lanes, one per processor it may run on.
files="$work/files"
mkdir "$files"
chmod 755 "$files"
python3 - "$files" <<'EOF'
import os
import sys

folder = sys.argv[1]
for number in range(10000):
    path = os.path.join(folder, f"file{number:05}.txt")
    with open(path, "wb") as file:
        file.write((b"\xef\xbb\xbf" if number % 7 == 0 else b"") + b"line %d\n" % number)
    os.chmod(path, 0o644)
EOF
# The tool is copied beside them, where user 65534 may run it wherever the checkout lies.
cp build-tsan/bomscan "$work/bomscan"
chmod 755 "$work/bomscan"
processors="$(python3 -c \
  'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
on_two=()
if [[ "$processors" == *,* ]]; then
  on_two=(taskset -c "$processors")
else
  echo "tsan: one processor only: the scans run without lanes"
fi
scan=("${on_two[@]}" "${no_aslr[@]}" "$work/bomscan")

# Fails on a report, or unless the scan named $1 ended with status $2; $3 is its status.
check_scan() {
  if [[ "$3" == "$tsan_status" ]] || grep -q "WARNING: ThreadSanitizer" "$work/err"; then
    cat "$work/err" >&2
    fail "ThreadSanitizer reported the scan $1 (status $3)"
  fi
  if [[ "$3" != "$2" ]]; then
    tail -n 5 "$work/out" >&2
    cat "$work/err" >&2
    fail "the scan $1 ended with status $3, not $2"
  fi
}

# The scan's own rings, one per lane beside the caller's, are counted on its system calls.
status=0
(cd "$files" && strace -f -qq --seccomp-bpf -e trace=io_uring_setup -o "$work/rings" \
  "${scan[@]}" </dev/null >"$work/out" 2>"$work/err") || status=$?
check_scan "to the end" 0 "$status"
grep -q "Complete 10000 file(s) processed; 1429 (" "$work/out" ||
  fail "the scan to the end counted not 10,000 files, 1,429 marked: $(tail -n 1 "$work/out")"
rings="$(grep -c "io_uring_setup(.*= [0-9]" "$work/rings" || true)"
if ((${#on_two[@]})) && ((rings < 2)); then
  fail "the scan to the end opened $rings ring(s): no lane ran (is io_uring allowed here?)"
fi
echo "tsan: the scan to the end passed, on $rings rings"

# The same scan with io_uring refused, as a container's seccomp profile refuses it: lanes of
# threads that each run the one-by-one probe, counted by the threads that open the files.
refuse="$PWD/build-tsan/bench/bomscan_no_io_uring"
status=0
(cd "$files" && strace -f -qq -e trace=openat,openat2 -o "$work/openers" \
  "${on_two[@]}" "$refuse" "${no_aslr[@]}" "$work/bomscan" \
  </dev/null >"$work/out" 2>"$work/err") || status=$?
check_scan "to the end with io_uring refused" 0 "$status"
grep -q "Complete 10000 file(s) processed; 1429 (" "$work/out" ||
  fail "the scan with io_uring refused counted wrong: $(tail -n 1 "$work/out")"
openers="$(grep '"file[0-9]' "$work/openers" | cut -d' ' -f1 | sort -u | wc -l)"
if ((${#on_two[@]})) && ((openers < 2)); then
  fail "the scan with io_uring refused opened its files in $openers thread(s): no lane ran"
fi
echo "tsan: the scan to the end with io_uring refused passed, in $openers threads"

# On a terminal, where a thread of the console's own writes the screen while the scan goes on.
status=0
(cd "$files" && python3 -c '
import os, pty, subprocess, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
with open(sys.argv[1], "wb") as out, open(sys.argv[2], "wb") as err:
    scan = subprocess.Popen(sys.argv[3:], stdin=subprocess.DEVNULL, stdout=slave, stderr=err)
    os.close(slave)
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out.write(chunk)
sys.exit(scan.wait())
' "$work/out" "$work/err" "${scan[@]}") || status=$?
check_scan "on a terminal" 0 "$status"
grep -q "Complete.* 10000 file(s) processed; 1429 (" "$work/out" ||
  fail "the scan on a terminal counted wrong: $(tail -c 200 "$work/out")"
echo "tsan: the scan on a terminal passed"

# With SIGPIPE ignored, a write that finds no reader fails, and the tool ends with status 1.
set +e
(
  cd "$files"
  trap '' PIPE
  exec "${scan[@]}" </dev/null 2>"$work/err"
) | head -c 4096 >/dev/null
statuses=("${PIPESTATUS[@]}")
set -e
: >"$work/out"
check_scan "whose reader goes away" 1 "${statuses[0]}"
echo "tsan: the scan whose reader goes away passed"

# A file that user 65534 may not read, about the 8,000th in the order the folder lists them.
denied="$(cd "$files" && python3 -c 'import os; print(os.listdir(".")[7999])')"
chmod 000 "$files/$denied"
status=0
(cd "$files" && "${as_nobody[@]}" "${scan[@]}" </dev/null >"$work/out" 2>"$work/err") ||
  status=$?
check_scan "ended by a file it may not read" 1 "$status"
grep -q "EInOutError: File access denied" "$work/out" ||
  fail "the scan ended by $denied reported no denied access: $(tail -n 1 "$work/out")"
echo "tsan: the scan ended by a file it may not read passed"
echo "tsan: no report"
