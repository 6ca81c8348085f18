#!/usr/bin/env bash
# Set up, build and run every test: the whole suite once, in the address and
# undefined-behaviour sanitizer build; then the stream, compose, screening and
# nesting suites under the thread sanitizer (their parallel paths); then a
# configure of every preset and an unoptimised build of the release
# configuration's programs, so every build the tree offers keeps building.
# In the sanitizer build the test code itself is compiled plain (see
# zelvo_test_code_flags in cmake/ZelvoHelpers.cmake); the product is
# instrumented.
# Slow or memory-hungry cases carry the ctest label "slow" and stay out of this run
# (run them with: ctest --test-dir build/dev -L slow). The GUI cases run too:
# "gui" on Qt's offscreen platform, "gui-x11" on a private Xvfb server.
# Each phase prints its wall time ("== <phase>: <seconds> s"), so the cost of a
# change shows in the log.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
started=$SECONDS
phase_start=$SECONDS
phase() {
  # Ends the running phase with its time and names the next one.
  if [ -n "${phase_name:-}" ]; then
    echo "== $phase_name: $((SECONDS - phase_start)) s"
  fi
  phase_name=${1:-}
  phase_start=$SECONDS
  [ -n "$phase_name" ] && echo "== $phase_name"
  return 0
}

phase "setup"
scripts/setup.sh

phase "asan: configure"
cmake --preset asan >/dev/null
phase "asan: build"
cmake --build --preset asan -j "$jobs"
phase "asan: test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_gui.supp" \
  ctest --preset asan -j "$jobs" --timeout 600

phase "tsan: configure"
cmake --preset tsan >/dev/null
phase "tsan: build"
cmake --build --preset tsan -j "$jobs"
phase "tsan: test"
ctest --preset tsan -j "$jobs" --timeout 600

phase "presets: configure dev and release"
cmake --preset dev >/dev/null
cmake --preset release >/dev/null
# The release configuration (tests off, NDEBUG) builds its programs here
# unoptimised: what breaks a release build (a missing link, code under NDEBUG)
# shows the same, at a fraction of the -O3 compile.
phase "release-check: build the programs"
cmake --preset release-check >/dev/null
cmake --build --preset release-check-programs -j "$jobs"
phase ""
echo "== all tests passed (asan and tsan), every preset configures, the release programs build: $((SECONDS - started)) s"
