#!/usr/bin/env bash
# Measures bomscan against the floor (bench/floor.c) and the tools people use instead, on
# directories of N small files on tmpfs, then 1,000 and 100,000 files warm on the root file
# system, then 300 to 100,000 files on every core and on two against the floor and the parallel
# floor, the same with io_uring refused as a container refuses it (bench/no_io_uring.cpp), and
# 20,000 files on each local file system it can mount (xfs, btrfs, an overlay). As root it also measures 20,000 files on the root file system with the page cache
# dropped before every run, against the floor and the parallel floor (bench/floor_threads.c), and
# 1,000 files on a FUSE file system whose opens take 10 ms.
#
#   bench/run.sh                 the full benchmark (N: 0 10 100 1000 10000 100000 1000000); it
#                                writes its medians to bench/results.tsv and draws
#                                docs/benchmark.png from them
#   bench/run.sh N...            the same tables for these N only, the root file system's, cold,
#                                FUSE and io_uring-refused tables included; it keeps
#                                bench/results.tsv and the plot
#   bench/run.sh --refused       only the io_uring-refused table, with the cold and FUSE runs
#   bench/run.sh --users         only the table of the sizes users have, quiet and busy, in a loop
#                                and 200 ms apart
#   bench/run.sh --check [N]     only checks that bomscan's output matches the floor's (CI)
#   bench/run.sh --plot          only draws docs/benchmark.png from bench/results.tsv
#
# Run it after the README's build command; BOMSCAN_BUILD names another build folder.
# It installs nothing: it says what is missing and how to install it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BOMSCAN_BUILD:-$root/build}"
bomscan="$build/bomscan"
sequential="$build/bench/bomscan_sequential"
# Runs a program with io_uring refused, as a container's default seccomp profile refuses it.
refused="$build/bench/bomscan_no_io_uring"

saved="$root/bench/results.tsv"

# The plot of a results file: the warm curve, and the cold and FUSE runs beside it.
draw_plot() {  # results file, what the run was made on
  gnuplot -e "data='$1'; output='$root/docs/benchmark.png'; machine='$2'" "$root/bench/plot.gp"
  echo "bench: plot written to docs/benchmark.png from $(basename "$1")"
}

# When each part of a results file was measured, from the lines that date them.
plot_dates() {  # results file
  local full others users
  full="$(sed -n '1s/^# bench\/run.sh, //p' "$1")"
  others="$(sed -n 's/^# refused, cold and fuse rows: bench\/run.sh --refused, //p' "$1")"
  users="$(sed -n 's/^# users rows: bench\/run.sh --users, //p' "$1")"
  echo "$full${others:+; refused, cold and FUSE: $others}${users:+; the sizes users have: $users}"
}

if [[ "${1:-}" == "--plot" ]]; then
  command -v gnuplot >/dev/null || { echo "bench: missing: gnuplot (apt-get install gnuplot-nox)" >&2; exit 2; }
  draw_plot "$saved" "$(plot_dates "$saved")"
  exit 0
fi

check_only=false
refused_only=false
users_only=false
if [[ "${1:-}" == "--refused" ]]; then
  refused_only=true
  shift
fi
if [[ "${1:-}" == "--users" ]]; then
  users_only=true
  shift
fi
if [[ "${1:-}" == "--check" ]]; then
  check_only=true
  shift
fi
full_run=false
if (($#)); then sizes=("$@"); elif $check_only; then sizes=(1000); else
  sizes=(0 10 100 1000 10000 100000 1000000)
  full_run=true
fi

missing=()
need() { command -v "$1" >/dev/null || missing+=("$1 (apt-get install $2)"); }
need cc gcc
need python3 python3
if ! $check_only; then
  need hyperfine hyperfine
  need strace strace
  need dos2unix dos2unix
  need file file
  need gnuplot gnuplot-nox
  need taskset util-linux
  need bc bc
  [[ -x /usr/bin/time ]] || missing+=("/usr/bin/time (apt-get install time)")
fi
for program in "$bomscan" "$sequential" "$refused"; do
  [[ -x "$program" ]] || missing+=("$program (build it: cmake -S . -B build" \
    "-DCMAKE_BUILD_TYPE=Release && cmake --build build -j2)")
done
if ((${#missing[@]})); then
  printf 'bench: missing: %s\n' "${missing[@]}" >&2
  exit 2
fi

# tmpfs where the machine has one, so that the disk does not decide the times.
if [[ -d /dev/shm && "$(stat -f -c %T /dev/shm)" == tmpfs ]]; then
  work="$(mktemp -d /dev/shm/bomscan-bench.XXXXXX)"
else
  work="$(mktemp -d)"
fi
spinners=()
trap 'stop_spinning; rm -rf "$work"' EXIT

# Keeps all but two of the processors busy, as a user's machine often is: one spinning program
# per processor, at the same priority as the runs.
start_spinning() {
  local i
  for ((i = 2; i < $(nproc); i++)); do
    bash -c 'while :; do :; done' &
    spinners+=($!)
  done
}
stop_spinning() {
  ((${#spinners[@]})) && kill "${spinners[@]}" 2>/dev/null
  spinners=()
  return 0
}
filesystem="$(stat -f -c %T "$work")"
cc -O2 -o "$work/floor" "$root/bench/floor.c"
cc -O2 -o "$work/syscall_cost" "$root/bench/syscall_cost.c"
cc -O2 -pthread -o "$work/floor_threads" "$root/bench/floor_threads.c"
cc -O2 -o "$work/interleaved" "$root/bench/interleaved.c"

fixture() {  # N [parent folder]
  local n="$1" dir="${2:-$work}/files-$1"
  [[ -d "$dir" ]] || python3 "$root/bench/make_fixture.py" "$n" "$dir"
  echo "$dir"
}

# The same lines in the same order: both list the directory with readdir. bomscan is checked
# with io_uring allowed and refused.
check_output() {
  local dir="$1" program
  for program in "$bomscan" "$sequential" "$refused $bomscan"; do
    # shellcheck disable=SC2086 # the refused run is two words
    if ! cmp -s <(cd "$dir" && "$work/floor") <(cd "$dir" && $program </dev/null); then
      echo "bench: $program and the floor differ in $dir" >&2
      exit 1
    fi
  done
}

if $check_only; then
  for n in "${sizes[@]}"; do
    check_output "$(fixture "$n")"
    echo "bench: $n files: bomscan's output matches the floor's, on every path"
  done
  exit 0
fi

# Every median of the run, by set (tmpfs, ext4 or whatever the root file system is, cold, fuse).
results="$work/results.tsv"
echo -e "set\tn\tcommand\tmedian_s" >"$results"
syscall_ns="$("$work/syscall_cost")"
machine="$(date -u +%Y-%m-%d), $(nproc) cores, $syscall_ns ns per system call (getppid)"
echo "bench: $machine, fixtures on $filesystem"

median() {  # hyperfine's JSON file, command name → median seconds
  python3 -c 'import json,sys; r={x["command"]:x["median"] for x in json.load(open(sys.argv[1]))["results"]}; print(r[sys.argv[2]])' "$1" "$2"
}

syscalls_per_file() {  # program, directory, n
  (cd "$2" && strace -f -c -o "$work/strace.txt" "$1" </dev/null >/dev/null)
  awk -v n="$3" '$NF == "total" {printf "%.4f", $4 / n}' "$work/strace.txt"
}

peak_rss_kib() {
  (cd "$2" && /usr/bin/time -f %M -o "$work/time.txt" "$1" </dev/null >/dev/null)
  cat "$work/time.txt"
}

# 20,000 files on the root file system, the page cache dropped before each run: what the disk
# costs, and how much of it overlapping opens can hide.
cold_benchmark() {
  if [[ $EUID -ne 0 || ! -w /proc/sys/vm/drop_caches ]]; then
    echo "bench: cold disk skipped: dropping the page cache needs root"
    return
  fi
  local cold n=20000
  cold="$(mktemp -d /var/tmp/bomscan-cold.XXXXXX)"
  python3 "$root/bench/make_fixture.py" "$n" "$cold/files"
  (cd "$cold/files" && hyperfine -N --style none --runs 5 --export-json "$cold/cold.json" \
    --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" \
    -n bomscan "$bomscan" -n sequential "$sequential" -n floor "$work/floor" \
    -n "32 threads" "$work/floor_threads" -n "bomscan, io_uring refused" "$refused $bomscan" \
    >/dev/null)
  echo
  echo "| 20,000 files, cold | bomscan | sequential | floor | 32 threads | bomscan, io_uring refused |"
  echo "|---|---:|---:|---:|---:|---:|"
  python3 - "$cold/cold.json" "$results" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
names = ["bomscan", "sequential", "floor", "32 threads", "bomscan, io_uring refused"]
cells = [f"{r[k]:.3f} s ({r[k] / r['floor']:.2f}×)" for k in names]
print("| median, and ratio to the floor | " + " | ".join(cells) + " |")
with open(sys.argv[2], "a") as results:
    results.writelines(f"cold\t20000\t{k}\t{r[k]}\n" for k in names)
PY
  echo
  echo "($machine; $(stat -f -c %T "$cold") on $(df --output=source "$cold" | tail -1).)"
  rm -rf "$cold"
}

# 1,000 files on the test suite's FUSE file system, each open 10 ms after it is asked: what
# sending opens ahead buys where a server answers slowly.
fuse_benchmark() {
  if [[ ! -w /dev/fuse || ! -x /usr/bin/fusermount ]] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    echo "bench: FUSE skipped: it needs /dev/fuse, fusermount and python3-fusepy"
    return
  fi
  local mount="$work/fuse" i daemon
  mkdir -p "$mount"
  local files=()
  for ((i = 0; i < 1000; i++)); do files+=("$(printf 'f%06d' "$i")=plain@0.01"); done
  /usr/bin/python3 "$root/tests/helpers/slow_fs.py" "$mount" "${files[@]}" 2>/dev/null &
  daemon=$!
  for ((i = 0; i < 100; i++)); do
    [[ "$(stat -c %d "$mount")" != "$(stat -c %d "$work")" ]] && break
    sleep 0.1
  done
  (cd "$mount" && hyperfine -N --style none --runs 3 --export-json "$work/fuse.json" \
    -n bomscan "$bomscan" -n sequential "$sequential" -n floor "$work/floor" \
    -n "bomscan, io_uring refused" "$refused $bomscan" >/dev/null)
  fusermount -u "$mount"
  wait "$daemon" || true
  echo
  echo "| 1,000 files on FUSE, 10 ms an open | bomscan | sequential | floor | bomscan, io_uring refused |"
  echo "|---|---:|---:|---:|---:|"
  python3 - "$work/fuse.json" "$results" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
names = ["bomscan", "sequential", "floor", "bomscan, io_uring refused"]
cells = [f"{r[k]:.3f} s ({r[k] / r['floor']:.3f}×)" for k in names]
print("| median, and ratio to the floor | " + " | ".join(cells) + " |")
with open(sys.argv[2], "a") as results:
    results.writelines(f"fuse\t1000\t{k}\t{r[k]}\n" for k in names)
PY
  echo
  echo "($machine.)"
}

# bomscan against the floor with both held to the first core, hyperfine too: what one core gives.
one_core_ratio() {  # directory, runs
  (cd "$1" && taskset -c 0 hyperfine -N --style none --warmup 2 --runs "$2" \
    --export-json "$work/one-core.json" -n bomscan "$bomscan" -n floor "$work/floor" >/dev/null)
  python3 -c 'import json,sys; r={x["command"]:x["median"] for x in json.load(open(sys.argv[1]))["results"]}; print("%.2f" % (r["bomscan"] / r["floor"]))' "$work/one-core.json"
}

# Warm on tmpfs with io_uring refused, as in a container: bomscan's lanes of the one-by-one probe
# on every core and on two, against the floor, the parallel floor on as many cores, and the
# one-by-one build, every program under the same filter, all in one run. What runs on two cores
# is measured against the floor started the same way, through taskset.
refused_benchmark() {
  local n dir two
  two="taskset -c $(two_processors)"
  echo
  echo "| files, warm on $filesystem, io_uring refused | bomscan, all $(nproc) cores | bomscan, 2 cores | one by one | 32 threads | 32 threads, 2 cores | floor |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for n in 0 100 300 1000 10000 100000; do
    dir="$(fixture "$n")"
    (cd "$dir" && hyperfine -N --style none --warmup 2 --runs "$((n >= 100000 ? 15 : 30))" \
      --export-json "$work/refused-$n.json" -n bomscan "$refused $bomscan" \
      -n "bomscan, 2 cores" "$two $refused $bomscan" -n sequential "$refused $sequential" \
      -n "32 threads" "$refused $work/floor_threads" \
      -n "32 threads, 2 cores" "$two $refused $work/floor_threads" \
      -n floor "$refused $work/floor" -n "floor, 2 cores" "$two $refused $work/floor" >/dev/null)
    python3 - "$work/refused-$n.json" "$n" "$results" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
names = ["bomscan", "bomscan, 2 cores", "sequential", "32 threads", "32 threads, 2 cores", "floor",
         "floor, 2 cores"]
def ratio(k):
    return r[k] / r["floor, 2 cores" if k.endswith("2 cores") else "floor"]
per = f"{r['floor'] * 1e6 / n:.2f} µs a file" if n else f"{r['floor'] * 1e3:.2f} ms"
print(f"| {n:,} | " + " | ".join(f"{ratio(k):.2f}×" for k in names[:5]) + f" | {per} |")
with open(sys.argv[3], "a") as results:
    results.writelines(f"refused\t{n}\t{k}\t{r[k]}\n" for k in names)
PY
  done
  echo
  echo "($machine; ratios of medians to the floor's under the same filter, on two cores to the"
  echo "floor's through taskset; the floor's own time is the last column.)"
}

# The first two processors this process may run on, for taskset.
two_processors() {
  python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))'
}

# The sizes users have, each program run in turn with the floor, round after round: bomscan,
# its one-by-one build and bomscan with io_uring refused. On a quiet machine and with all but two
# processors busy; runs that follow each other closely, as in a loop, and runs 200 ms apart, as a
# user's single runs are, which find the kernel's caches of recent work gone idle.
users_benchmark() {
  local n dir load pause rounds times
  terminal_lines=()
  echo
  echo "| files | machine | runs | bomscan | one by one | io_uring refused | floor |"
  echo "|---:|---|---|---:|---:|---:|---:|"
  for load in quiet busy; do
    [[ $load == busy ]] && start_spinning
    for pause in 0 200; do
      for n in 0 10 100 300 1000 4613 20000 100000; do
        dir="$(fixture "$n")"
        rounds=$((n >= 100000 ? 9 : 21))
        mapfile -t times < <(cd "$dir" && "$work/interleaved" "$rounds" "$pause" "$work/floor" \
          "$bomscan" "$sequential" "$refused $bomscan")
        printf '| %s | %s | %s | %.2f× | %.2f× | %.2f× | %.2f ms |\n' "$n" "$load" \
          "$([[ $pause == 0 ]] && echo "one after another" || echo "${pause} ms apart")" \
          "$(bc -l <<<"${times[1]} / ${times[0]}")" "$(bc -l <<<"${times[2]} / ${times[0]}")" \
          "$(bc -l <<<"${times[3]} / ${times[0]}")" "$(bc -l <<<"${times[0]} * 1000")"
        echo -e "users-$load-$pause\t$n\tfloor\t${times[0]}" >>"$results"
        echo -e "users-$load-$pause\t$n\tbomscan\t${times[1]}" >>"$results"
        echo -e "users-$load-$pause\t$n\tsequential\t${times[2]}" >>"$results"
        echo -e "users-$load-$pause\t$n\trefused\t${times[3]}" >>"$results"
      done
    done
    two_cores_and_terminal "$load"
    stop_spinning
  done
  echo
  printf '%s\n' "${terminal_lines[@]}"
  echo
  echo "($machine; ratios of medians to the floor's, interleaved; the refused run's time includes"
  echo "the start of the program that refuses io_uring and then starts bomscan.)"
}

# Under the load named, 100,000 files on two processors, the floor's run pinned to the same two;
# and on a terminal, against the same run piped through cat, whose time includes the start of
# the shell, kept in terminal_lines for after the table.
two_cores_and_terminal() {  # load
  local load="$1" dir two times terminal piped
  dir="$(fixture 100000)"
  two="$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
  mapfile -t times < <(cd "$dir" && taskset -c "$two" "$work/interleaved" 9 0 "$work/floor" \
    "$bomscan" "$sequential" "$refused $bomscan")
  printf '| %s | %s | %s | %.2f× | %.2f× | %.2f× | %.2f ms |\n' 100000 "$load, 2 cores" \
    "one after another" "$(bc -l <<<"${times[1]} / ${times[0]}")" \
    "$(bc -l <<<"${times[2]} / ${times[0]}")" "$(bc -l <<<"${times[3]} / ${times[0]}")" \
    "$(bc -l <<<"${times[0]} * 1000")"
  printf '#!/bin/sh\n"%s" | cat\n' "$bomscan" >"$work/piped"
  chmod +x "$work/piped"
  terminal="$(cd "$dir" && python3 "$root/bench/on_pty.py" 9 "$bomscan" | cut -d' ' -f1)"
  piped="$(cd "$dir" && python3 "$root/bench/on_pty.py" 9 "$work/piped" | cut -d' ' -f2)"
  terminal_lines+=("$(printf 'On a terminal, 100,000 files, %s: %.2f ms, %.2f× the run piped through cat (%.2f ms).' \
    "$load" "$(bc -l <<<"$terminal * 1000")" "$(bc -l <<<"$terminal / $piped")" \
    "$(bc -l <<<"$piped * 1000")")")
  echo -e "users-terminal-$load\t100000\tbomscan\t$terminal" >>"$results"
  echo -e "users-terminal-$load\t100000\tpiped\t$piped" >>"$results"
}

# The users rows take the place of those of bench/results.tsv, under a line that dates them; the
# plot is drawn again.
if $users_only; then
  users_benchmark
  {
    grep -v -E '^users-|^# users rows' "$saved"
    echo "# users rows: bench/run.sh --users, $machine"
    grep -E '^users-' "$results"
  } >"$work/merged.tsv"
  cp "$work/merged.tsv" "$saved"
  echo
  echo "bench: the users rows of bench/results.tsv replaced"
  if command -v gnuplot >/dev/null; then
    draw_plot "$saved" "$(plot_dates "$saved")"
  fi
  exit 0
fi

# The io_uring-refused rows and the cold and FUSE runs, which hold them too, take the place of
# those of bench/results.tsv, under a line that dates them; the plot is drawn again.
if $refused_only; then
  refused_benchmark
  cold_benchmark
  fuse_benchmark
  {
    grep -v -E '^(refused|cold|fuse)'$'\t''|^# refused, cold and fuse rows' "$saved"
    echo "# refused, cold and fuse rows: bench/run.sh --refused, $machine"
    grep -E '^(refused|cold|fuse)'$'\t' "$results"
  } >"$work/merged.tsv"
  cp "$work/merged.tsv" "$saved"
  echo
  echo "bench: the refused, cold and FUSE rows of bench/results.tsv replaced"
  draw_plot "$saved" "$(plot_dates "$saved")"
  exit 0
fi

declare -A summary
for n in "${sizes[@]}"; do
  dir="$(fixture "$n")"
  check_output "$dir"
  runs=$((n >= 1000000 ? 5 : n >= 100000 ? 15 : 30))
  commands=(-n bomscan "$bomscan" -n sequential "$sequential" -n floor "$work/floor"
    -n python "python3 $root/bench/peer_scandir.py"
    -n dos2unix "bash -c 'find . -maxdepth 1 -type f -print0 | xargs -0 -r dos2unix -i'")
  if ((n <= 10000)); then
    commands+=(-n file "bash -c 'find . -maxdepth 1 -type f -print0 | xargs -0 -r file'")
  fi
  (cd "$dir" && hyperfine -N --style none --warmup 2 --runs "$runs" --export-json "$work/$n.json" \
    "${commands[@]}" >/dev/null)
  for name in bomscan sequential floor python dos2unix file; do
    if [[ $name == file ]] && ((n > 10000)); then continue; fi
    echo -e "tmpfs\t$n\t$name\t$(median "$work/$n.json" "$name")" >>"$results"
  done
  summary[$n,one_core]="$(one_core_ratio "$dir" "$runs")"
  summary[$n,pty]="$(cd "$dir" && python3 "$root/bench/on_pty.py" "$((runs < 10 ? runs : 10))" "$bomscan")"
  summary[$n,pty_seq]="$(cd "$dir" && python3 "$root/bench/on_pty.py" "$((runs < 10 ? runs : 10))" "$sequential")"
  summary[$n,calls]="$(syscalls_per_file "$bomscan" "$dir" "$((n > 0 ? n : 1))")"
  summary[$n,calls_seq]="$(syscalls_per_file "$sequential" "$dir" "$((n > 0 ? n : 1))")"
  summary[$n,rss]="$(peak_rss_kib "$bomscan" "$dir")"
  summary[$n,rss_seq]="$(peak_rss_kib "$sequential" "$dir")"
  rm -rf "$dir"
done

# The tables: median time per file (per run below 1,000 files, where starting up is most of it),
# and each tool's ratio to the floor.
python3 - "$results" "$machine" "$filesystem" <<'PY'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t") if r["set"] == "tmpfs"]
sizes = sorted({int(r["n"]) for r in rows})
names = ["bomscan", "sequential", "floor", "python", "dos2unix", "file"]
time = {(int(r["n"]), r["command"]): float(r["median_s"]) for r in rows}
for small in (True, False):
    chosen = [n for n in sizes if (n < 1000) == small]
    if not chosen:
        continue
    print("\n| files | " + " | ".join(names) + " |")
    print("|---:|" + "---:|" * len(names))
    for n in chosen:
        cells = []
        for name in names:
            if (n, name) not in time:
                cells.append("")
                continue
            t, floor = time[(n, name)], time[(n, "floor")]
            shown = f"{t * 1e6:.0f} µs" if small else f"{t * 1e6 / n:.2f} µs"
            cells.append(f"{shown} ({t / floor:.2f}×)")
        print(f"| {n:,} | " + " | ".join(cells) + " |")
    what = "median time per run" if small else "median time per file"
    print(f"\nEach cell: {what}, and in brackets the ratio to the floor ({sys.argv[2]}, "
          f"files on {sys.argv[3]}).")
PY

# The same scan warm on the root file system, whose opens cost more than tmpfs's.
root_fs_benchmark() {
  local parent n dir kind
  parent="$(mktemp -d /var/tmp/bomscan-warm.XXXXXX)"
  kind="$(stat -f -c %T "$parent")"
  echo
  echo "| files, warm on $kind | bomscan | sequential | floor | bomscan / floor, one core |"
  echo "|---:|---:|---:|---:|---:|"
  for n in 1000 100000; do
    dir="$(fixture "$n" "$parent")"
    (cd "$dir" && hyperfine -N --style none --warmup 2 --runs 15 --export-json "$parent/$n.json" \
      -n bomscan "$bomscan" -n sequential "$sequential" -n floor "$work/floor" >/dev/null)
    python3 - "$parent/$n.json" "$n" "$(one_core_ratio "$dir" 15)" "$results" "$kind" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
names = ["bomscan", "sequential", "floor"]
cells = [f"{r[k] * 1e6 / n:.2f} µs ({r[k] / r['floor']:.2f}×)" for k in names]
print(f"| {n:,} | " + " | ".join(cells) + f" | {sys.argv[3]}× |")
with open(sys.argv[4], "a") as results:
    results.writelines(f"{sys.argv[5]}\t{n}\t{k}\t{r[k]}\n" for k in names)
PY
  done
  echo
  echo "($machine; median time per file, and the ratio to the floor.)"
  rm -rf "$parent"
}
root_fs_benchmark

ratio() {  # "terminal redirected" medians → their ratio
  python3 -c 'import sys; t, r = map(float, sys.argv[1].split()); print(f"{t / r:.2f}")' "$1"
}

echo
echo "| files | terminal / redirected (ring, one by one) | system calls per file (ring, one by one) | peak RSS KiB (ring, one by one) | bomscan / floor, one core |"
echo "|---:|---:|---:|---:|---:|"
for n in "${sizes[@]}"; do
  echo "| $n | $(ratio "${summary[$n,pty]}"), $(ratio "${summary[$n,pty_seq]}") |" \
    "${summary[$n,calls]}, ${summary[$n,calls_seq]} | ${summary[$n,rss]}, ${summary[$n,rss_seq]} |" \
    "${summary[$n,one_core]}× |"
done
echo
echo "($machine; terminal and redirected runs started alike by bench/on_pty.py.)"

# Warm on tmpfs, at the sizes real folders have and past them: bomscan on every core and held to
# two, against the floor and the parallel floor of 32 threads, all interleaved in one run.
cores_benchmark() {
  local n dir
  echo
  echo "| files, warm on $filesystem | bomscan, all $(nproc) cores | bomscan, 2 cores | 32 threads, unordered | floor |"
  echo "|---:|---:|---:|---:|---:|"
  for n in 300 1000 4613 10000 100000; do
    dir="$(fixture "$n")"
    (cd "$dir" && hyperfine -N --style none --warmup 2 --runs "$((n >= 100000 ? 15 : 30))" \
      --export-json "$work/cores-$n.json" -n bomscan "$bomscan" \
      -n "bomscan, 2 cores" "taskset -c $(two_processors) $bomscan" \
      -n "32 threads" "$work/floor_threads" -n floor "$work/floor" >/dev/null)
    python3 - "$work/cores-$n.json" "$n" "$results" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
names = ["bomscan", "bomscan, 2 cores", "32 threads", "floor"]
print(f"| {n:,} | " + " | ".join(f"{r[k] / r['floor']:.2f}×" for k in names[:3]) +
      f" | {r['floor'] * 1e6 / n:.2f} µs |")
with open(sys.argv[3], "a") as results:
    results.writelines(f"cores\t{n}\t{k}\t{r[k]}\n" for k in names)
PY
  done
  echo
  echo "($machine; ratios of medians to the floor's, whose time per file is the last column.)"
}

# 20,000 files warm on each local file system that can be had here: tmpfs, the root file
# system's, xfs and btrfs on loop devices, and an overlay of folders of the root file system.
# Making loop devices and mounting need root, and mkfs.xfs and mkfs.btrfs their packages.
file_systems_benchmark() {
  local parent n=20000 kind dir
  parent="$(mktemp -d /var/tmp/bomscan-fs.XXXXXX)"
  mkdir -p "$parent/root"
  local -a dirs=("$(fixture "$n")" "$parent/root/files")
  python3 "$root/bench/make_fixture.py" "$n" "$parent/root/files"
  if [[ $EUID -eq 0 ]]; then
    for kind in xfs btrfs; do
      if command -v "mkfs.$kind" >/dev/null; then
        truncate -s 512M "$parent/$kind.img"
        "mkfs.$kind" -q "$parent/$kind.img" >/dev/null 2>&1 || continue
        mkdir -p "$parent/$kind"
        mount -o loop "$parent/$kind.img" "$parent/$kind" || continue
        python3 "$root/bench/make_fixture.py" "$n" "$parent/$kind/files"
        dirs+=("$parent/$kind/files")
      else
        echo "bench: $kind skipped: mkfs.$kind is missing (apt-get install ${kind}progs)"
      fi
    done
    mkdir -p "$parent/upper" "$parent/work" "$parent/overlay"
    if mount -t overlay overlay -o "lowerdir=$parent/root,upperdir=$parent/upper,workdir=$parent/work" \
      "$parent/overlay"; then
      dirs+=("$parent/overlay/files")
    fi
  else
    echo "bench: xfs, btrfs and overlay skipped: they need root"
  fi
  echo
  echo "| 20,000 files, warm | bomscan, all $(nproc) cores | bomscan, 2 cores | floor |"
  echo "|---|---:|---:|---:|"
  for dir in "${dirs[@]}"; do
    kind="$(stat -f -c %T "$dir")"
    check_output "$dir"
    (cd "$dir" && hyperfine -N --style none --warmup 2 --runs 20 --export-json "$work/fs.json" \
      -n bomscan "$bomscan" -n "bomscan, 2 cores" "taskset -c $(two_processors) $bomscan" \
      -n floor "$work/floor" >/dev/null)
    python3 - "$work/fs.json" "$kind" "$results" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
names = ["bomscan", "bomscan, 2 cores", "floor"]
print(f"| {sys.argv[2]} | " + " | ".join(f"{r[k] / r['floor']:.2f}×" for k in names[:2]) +
      f" | {r['floor'] * 1e3:.1f} ms |")
with open(sys.argv[3], "a") as results:
    results.writelines(f"fs-{sys.argv[2]}\t20000\t{k}\t{r[k]}\n" for k in names)
PY
  done
  echo
  echo "($machine; ratios of medians to the floor's, whose time is the last column.)"
  for kind in overlay xfs btrfs; do
    mountpoint -q "$parent/$kind" && umount "$parent/$kind"
  done
  rm -rf "$parent"
}

cores_benchmark
users_benchmark
refused_benchmark
file_systems_benchmark
cold_benchmark
fuse_benchmark

# Only a full run replaces the saved medians and the plot drawn from them: a run of a few sizes
# would draw its curve from those points alone.
echo
if $full_run; then
  { echo "# bench/run.sh, $machine"; cat "$results"; } >"$saved"
  echo "bench: medians written to bench/results.tsv"
  draw_plot "$saved" "$machine"
else
  echo "bench: bench/results.tsv and docs/benchmark.png kept: they come from a full run"
fi
largest="${sizes[-1]}"
awk -F'\t' -v n="$largest" '$1 == "tmpfs" && $2 == n && $3 == "bomscan" {b = $4}
  $1 == "tmpfs" && $2 == n && $3 == "floor" {f = $4}
  END {printf "bench: bomscan/floor at %s files (default path): %.2f\n", n, b / f}' "$results"
