#!/usr/bin/env bash
# Whole-sheet benchmark of zelvo_nest_bench on the operator's everyday sheet:
# four 4 x 4 in photo-like RGB designs at 300 dpi, no colour management, the
# default 720 x 1800 dpi mode with 5 slots, on a 22 in wide sheet 20 and 60 in
# long. For each length it prints
#   name value unit
# lines: copies, print-file bytes, peak memory (max RSS from /usr/bin/time -v),
# run time (wall clock of the whole program), the write floor (the same bytes
# written with dd and fsync into the same folder) and the ratio of the two;
# then the ratio of the two peaks. Each sheet is also ripped through the GUI
# runtime's RIP worker (rip_worker_peak_bench: the same nest, settings and
# allocator setting as zelvo_gui), giving its peak memory (highest of the
# runs) and its ratio to zelvo_nest_bench's.
#
#   bench/nest_bench/run_sheet_bench.sh [--preset P] [--lengths "20 60"] [--runs N] [--sha256]
# --runs N (default 3) runs each sheet and its floor N times, alternating, and
# reports the shortest run time, the shortest floor and the highest peak: on a
# virtual machine the first run after idle time often pays twice the kernel
# time for fresh pages, which says nothing about the program.
# --sha256 also prints the SHA-256 of every print file (to compare builds).
set -euo pipefail
cd "$(dirname "$0")/../.."

preset=dev
lengths="20 60"
sha=0
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    --lengths) lengths="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --sha256) sha=1; shift ;;
    *) echo "run_sheet_bench: unknown option $1" >&2; exit 2 ;;
  esac
done

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target zelvo_nest_bench rip_worker_peak_bench zelvo_make_samples \
  zelvo_validate_print_file >/dev/null
bin="$PWD/build/$preset/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_sheet_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/designs" "$work/config" "$work/cache"
"$bin/zelvo_make_samples" "$work/designs" --photos 4 >/dev/null

# Copies per design: 4 x 4 = 16 on the 20 in sheet, 4 x 13 = 52 on the 60 in one.
qty_for() { if [ "$1" -le 20 ]; then echo 4; else echo $(($1 * 13 / 60)); fi; }

declare -A peak
for len in $lengths; do
  qty=$(qty_for "$len")
  out="$work/out_$len"
  best_wall=""
  best_floor=""
  peak_kb=0
  for run in $(seq 1 "$runs"); do
    rm -rf "$out"
    mkdir -p "$out"
    sync
    ZELVO_CONFIG_HOME="$work/config" ZELVO_CACHE_HOME="$work/cache" \
      /usr/bin/time -v -o "$work/time_$len.txt" \
      "$bin/zelvo_nest_bench" "$work/designs" "$out/sheet" --qty "$qty" --no-icc \
      --sheet-width 22 --max-length "$len" >"$work/report_$len.txt" 2>"$work/errors_$len.txt" || {
        echo "run_sheet_bench: zelvo_nest_bench failed for the $len in sheet" >&2
        cat "$work/errors_$len.txt" >&2
        tail -n 20 "$work/report_$len.txt" >&2
        exit 1
      }
    wall=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time_$len.txt" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    run_peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time_$len.txt")
    [ "$run_peak" -gt "$peak_kb" ] && peak_kb=$run_peak
    mapfile -t outputs < <(sed -n 's/^output "\(.*\)"$/\1/p' "$work/report_$len.txt")
    bytes=0
    for f in "${outputs[@]}"; do bytes=$((bytes + $(stat -c %s "$f"))); done
    "$bin/zelvo_validate_print_file" "${outputs[@]}" >/dev/null
    if [ "$sha" -eq 1 ] && [ "$run" -eq 1 ]; then
      for f in "${outputs[@]}"; do echo "sha256 $(sha256sum "$f" | cut -d' ' -f1) ${len}in/$(basename "$f")"; done
    fi
    rm -f "${outputs[@]}"
    sync

    # The floor: the same number of bytes written and flushed in the same folder.
    base_start=$(date +%s.%N)
    dd if=/dev/zero of="$out/floor.bin" bs=4M count=$(((bytes + 4194303) / 4194304)) conv=fsync status=none
    base_end=$(date +%s.%N)
    rm -f "$out/floor.bin"
    floor=$(awk -v b0="$base_start" -v b1="$base_end" 'BEGIN { printf "%.3f", b1 - b0 }')
    best_wall=$(awk -v a="$best_wall" -v b="$wall" 'BEGIN { print (a == "" || b < a) ? b : a }')
    best_floor=$(awk -v a="$best_floor" -v b="$floor" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  peak[$len]=$peak_kb

  gui_peak=0
  for run in $(seq 1 "$runs"); do
    rm -rf "$out"
    mkdir -p "$out"
    ZELVO_CONFIG_HOME="$work/config" ZELVO_CACHE_HOME="$work/cache" \
      "$bin/rip_worker_peak_bench" "$work/designs" "$out/sheet" --qty "$qty" --no-icc \
      --sheet-width 22 --max-length "$len" >"$work/gui_$len.txt" || {
        echo "run_sheet_bench: rip_worker_peak_bench failed for the $len in sheet" >&2
        exit 1
      }
    run_peak=$(sed -n 's/^gui_runtime_peak_rss \([0-9.]*\) MB$/\1/p' "$work/gui_$len.txt")
    gui_peak=$(awk -v a="$gui_peak" -v b="$run_peak" 'BEGIN { print (b > a) ? b : a }')
  done
  rm -rf "$out"

  awk -v L="$len" -v q="$qty" -v w="$best_wall" -v b="$bytes" -v k="$peak_kb" -v floor="$best_floor" -v n="$runs" -v g="$gui_peak" 'BEGIN {
    printf "sheet_%sin_runs %d count\n", L, n
    printf "sheet_%sin_copies %d count\n", L, 4 * q
    printf "sheet_%sin_print_bytes %.0f bytes\n", L, b
    printf "sheet_%sin_peak_rss %.1f MB\n", L, k / 1024
    printf "sheet_%sin_run_time %.3f s\n", L, w
    printf "sheet_%sin_write_floor %.3f s\n", L, floor
    printf "sheet_%sin_run_to_floor %.2f ratio\n", L, (floor > 0 ? w / floor : 0)
    printf "sheet_%sin_gui_runtime_peak_rss %.1f MB\n", L, g
    printf "sheet_%sin_gui_runtime_to_bench_peak %.3f ratio\n", L, g * 1024 / k
  }'
done

if [ -n "${peak[20]:-}" ] && [ -n "${peak[60]:-}" ]; then
  awk -v a="${peak[20]}" -v b="${peak[60]}" 'BEGIN { printf "sheet_peak_60_to_20 %.3f ratio\n", b / a }'
fi
