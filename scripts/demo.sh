#!/usr/bin/env bash
# Set up, build, and run the main job on the bundled sample artwork: nest the
# designs of samples/ onto sheets, rip them into print files in a private
# temporary folder, and check every print file with the validator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
# Only what the main job needs: the program, the blue-noise masks it screens
# with, and the print-file validator; no tests, benchmarks or GUI.
cmake --build --preset dev -j "$(nproc)" --target zelvo_nest_bench zelvo_bn_cache zelvo_validate_print_file

bin=build/dev/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_demo.XXXXXX")
mkdir -p "$work/out" "$work/config" "$work/cache"

echo "demo: nesting and ripping samples/ into $work/out"
# A private configuration folder, so the demo runs on the built-in settings
# and never reads or changes the user's own.
status=0
ZELVO_CONFIG_HOME="$work/config" ZELVO_CACHE_HOME="$work/cache" \
  "$bin/zelvo_nest_bench" samples "$work/out/demo" --qty 2 | tee "$work/report.txt" || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: zelvo_nest_bench failed with exit code $status" >&2
  exit "$status"
fi

# Output lines quote the path: \\ \" \n and \xHH stand for a backslash, a
# double quote, a newline and a control byte.
outputs=()
while IFS= read -r line; do
  case "$line" in
    'output "'*'"')
      quoted=${line#output \"}
      quoted=${quoted%\"}
      quoted=${quoted//\\\"/\"}
      printf -v path '%b' "$quoted"
      outputs+=("$path")
      ;;
  esac
done < "$work/report.txt"
if [ "${#outputs[@]}" -eq 0 ]; then
  echo "demo: no print files were reported" >&2
  exit 1
fi
echo "demo: print files:"
for f in "${outputs[@]}"; do echo "  $f"; done
echo "demo: checking the print files"
"$bin/zelvo_validate_print_file" "${outputs[@]}"
echo "demo: done; the print files are in $work/out"
