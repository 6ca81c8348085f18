#!/usr/bin/env bash
# Whole-program benchmark of zelvo_nest_bench: generates a folder of varied
# designs, nests and rips them with the default head and mode, and prints
#   name value unit
# lines: elapsed time (the program's own figure and the wall clock), print-file
# bytes per second, peak memory, and as a baseline the time and rate of writing
# the same number of bytes with dd into the same folder.
#
#   bench/nest_bench/run_nest_bench.sh [--count N] [--qty N] [--preset P] [extra zelvo_nest_bench options...]
set -euo pipefail
cd "$(dirname "$0")/../.."

count=40
qty=3
preset=dev
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --count) count="$2"; shift 2 ;;
    --qty) qty="$2"; shift 2 ;;
    --preset) preset="$2"; shift 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target zelvo_nest_bench zelvo_make_samples zelvo_validate_print_file >/dev/null
bin="build/$preset/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_nest_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/designs" "$work/out" "$work/config" "$work/cache"
"$bin/zelvo_make_samples" "$work/designs" --count "$count" >/dev/null

# A private configuration folder: the run uses the built-in settings, never the user's.
ZELVO_CONFIG_HOME="$work/config" ZELVO_CACHE_HOME="$work/cache" \
  /usr/bin/time -v -o "$work/time.txt" \
  "$bin/zelvo_nest_bench" "$work/designs" "$work/out/bench" --qty "$qty" ${extra[@]+"${extra[@]}"} \
  >"$work/report.txt" 2>"$work/errors.txt" || {
    echo "run_nest_bench: zelvo_nest_bench failed" >&2
    cat "$work/errors.txt" >&2
    tail -n 20 "$work/report.txt" >&2
    exit 1
  }

elapsed=$(sed -n 's/^bench_elapsed_s=//p' "$work/report.txt" | tail -n 1)
wall=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
  awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")
sheets=$(sed -n 's/^nest sheets=\([0-9]*\).*/\1/p' "$work/report.txt")
mapfile -t outputs < <(sed -n 's/^output "\(.*\)"$/\1/p' "$work/report.txt")
bytes=0
for f in "${outputs[@]}"; do bytes=$((bytes + $(stat -c %s "$f"))); done
"$bin/zelvo_validate_print_file" "${outputs[@]}" >/dev/null

# Baseline: the same bytes written by dd, flushed, in the same folder.
base_start=$(date +%s.%N)
dd if=/dev/zero of="$work/out/baseline.bin" bs=4M count=$(((bytes + 4194303) / 4194304)) conv=fsync status=none
base_end=$(date +%s.%N)

awk -v e="$elapsed" -v w="$wall" -v b="$bytes" -v k="$peak_kb" -v c="$count" -v q="$qty" -v s="$sheets" \
    -v n="${#outputs[@]}" -v b0="$base_start" -v b1="$base_end" 'BEGIN {
  printf "nest_bench_designs %d count\n", c
  printf "nest_bench_copies %d count\n", c * q
  printf "nest_bench_sheets %d count\n", s
  printf "nest_bench_print_files %d count\n", n
  printf "nest_bench_elapsed %.3f s\n", e
  printf "nest_bench_wall %.3f s\n", w
  printf "nest_bench_print_bytes %.0f bytes\n", b
  printf "nest_bench_print_rate %.1f MB/s\n", (e > 0 ? b / e / 1e6 : 0)
  printf "nest_bench_peak_rss %.1f MB\n", k / 1024
  bt = b1 - b0
  printf "baseline_dd_write %.3f s\n", bt
  printf "baseline_dd_write_rate %.1f MB/s\n", (bt > 0 ? b / bt / 1e6 : 0)
}'
