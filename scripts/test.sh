#!/usr/bin/env bash
# Set up, build and run every test: the normal build, then the sanitizer build,
# then the stream, compose, screening and nesting suites under the thread
# sanitizer (their parallel paths).
# Slow or memory-hungry cases carry the ctest label "slow" and stay out of this run
# (run them with: ctest --test-dir build/dev -L slow). The GUI cases run too:
# "gui" on Qt's offscreen platform, "gui-x11" on a private Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in dev asan; do
  echo "== $preset: configure"
  cmake --preset "$preset" >/dev/null
  echo "== $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_gui.supp" \
    ctest --preset "$preset" -j "$jobs" --timeout 600
done
echo "== tsan: configure"
cmake --preset tsan >/dev/null
echo "== tsan: build"
cmake --build --preset tsan -j "$jobs"
echo "== tsan: test"
ctest --preset tsan -j "$jobs" --timeout 600
echo "== all tests passed (dev, asan and tsan)"
