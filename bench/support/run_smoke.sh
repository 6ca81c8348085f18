#!/bin/sh
# Runs one benchmark program once at its smoke sizes (ZELVO_BENCH_SMOKE=1) in
# a private temp folder that holds its files, its settings and its cache, and
# removes the folder afterwards. The program's exit status is the result.
# usage: run_smoke.sh <program> [arguments...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_bench_smoke.XXXXXX") || exit 1
mkdir -p "$dir/tmp" "$dir/config" "$dir/cache"
cd "$dir" || exit 1
TMPDIR="$dir/tmp" ZELVO_CONFIG_HOME="$dir/config" ZELVO_CACHE_HOME="$dir/cache" ZELVO_BENCH_SMOKE=1 "$@"
status=$?
cd / && rm -rf "$dir"
exit $status
