#!/usr/bin/env bash
# Rebuilds the committed demo artwork in samples/ from the generator.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev --target zelvo_make_samples >/dev/null
rm -rf samples
build/dev/bin/zelvo_make_samples samples
