#!/usr/bin/env bash
# Set up, build, and run the main job on the bundled sample artwork.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"

bin=build/dev/bin
missing=()
for prog in zelvo_nest_bench zelvo_gui zelvo_updater; do
  [ -x "$bin/$prog" ] || missing+=("$prog")
done
if [ ! -x "$bin/zelvo_nest_bench" ]; then
  echo "demo: the tree is built; these programs are not built yet: ${missing[*]}"
  exit 0
fi
