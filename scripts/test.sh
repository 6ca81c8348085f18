#!/usr/bin/env bash
# Set up, build and run every test: the whole suite once, in the address and
# undefined-behaviour sanitizer build; then the stream, compose, screening and
# nesting suites under the thread sanitizer (their parallel paths), with the
# TCP delivery, the hot folders and the runtime's RIP jobs and printer send
# (the tsan preset lists them); then a
# configure of every preset and an unoptimised build of the demo's programs in
# the release configuration; then the rest of the programs in that build, the
# Debian package cpack makes of it, and that package's check (its contents,
# the programs' hardening, lintian without an error).
# In the sanitizer build the test code itself is compiled plain (see
# zelvo_test_code_flags in cmake/ZelvoHelpers.cmake); the product is
# instrumented.
# The operator's end-to-end roads (RIP, hot folder, large
# decodes, the whole update through the real GUI and updater) run here too.
# Only the cases that take minutes each (the vector nester's grouped build and
# sweeps) or hold only in an optimised build without a sanitizer (the
# stream's peak-memory bounds) carry the ctest label "slow" and stay out of
# this run: no build here is both (the release check below is unoptimised and
# builds no tests), and they would take minutes of the two-core budget. The
# README lists them; run them with ctest --test-dir build/dev -L '^slow$'.
# The GUI cases run too:
# "gui" on Qt's offscreen platform, "gui-x11" on a private Xvfb server.
# Each phase prints its wall time ("== <phase>: <seconds> s"), so the cost of a
# change shows in the log.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Most test cases wait (on servers, timers, child programs) far more than they
# compute: the sanitizer suite takes some 430 CPU seconds against 1,460
# seconds of its cases' wall time, so one case per core left the cores idle
# most of the run (over 1,000 s on two cores, against some 220 s with six at
# once). Four more cases than cores keep them busy.
test_jobs=$((jobs + 4))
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

# The setup above installed every part the tests use: a test that finds one
# missing fails instead of skipping.
export ZELVO_REQUIRE_SETUP_PARTS=1

phase "asan: configure"
cmake --preset asan >/dev/null
phase "asan: build"
cmake --build --preset asan -j "$jobs"
# The builds still to come (the thread sanitizer's, and beside it the release
# check's, then the fuzz build) run in the background, at the lowest priority, while the
# sanitizer suites run: the suites leave cores idle (waits on servers and
# timers, their longest programs at the end), and the builds fill them; at
# nice 19 they take what the tests leave. A load cap (ninja's -l: cmake
# --build takes no -l of its own) keeps them from piling up past the test
# cases and cores together. On two cores the run keeps both busy but for
# the ends of the background builds (see the two chains below), so what
# shortens it is less to compile or to test.
# Each step writes its log to build/ci-<step>.log, shown when it is waited for.
# The release configuration (tests off, NDEBUG) builds the programs of the
# demo (zelvo_nest_bench, the validator, the mask cache) unoptimised: what
# breaks a release build of them (a missing link, code under NDEBUG) shows the
# same, at a fraction of the -O3 compile. The dev and release presets are
# configured too, so every preset keeps configuring. (The GUI and the updater
# build in this configuration with `cmake --build --preset release-programs`;
# the sanitizer build above builds and tests them.) The same configuration
# builds every benchmark and runs its smoke case (label "bench-smoke": one run
# at tiny sizes), so a benchmark that no longer builds or runs fails the run.
# Last, the fuzz targets build against libFuzzer with Clang (preset
# fuzz-clang, unoptimised) and each runs a few hundred inputs: the GCC
# build above runs them through their own driver, and this keeps the Clang
# build that a fuzzing session uses compiling.
# The blue-noise masks are made once, by the sanitizer build; the later builds
# copy them (ZELVO_BN_CACHE_FROM, tools/bnmask): the generator is the same
# program in every build, and its files are the same byte for byte.
mkdir -p build
rm -f build/ci-tsan.rc build/ci-release-check.rc build/ci-package.rc build/ci-fuzz-clang.rc
background_steps='
step() {
  local name=$1 t0=$SECONDS rc=0
  ( set -e; eval "$2" ) > "build/ci-$name.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t0))" > "build/ci-$name.rc"
  return "$rc"
}
# Two chains side by side: the thread-sanitizer build, and the release
# check, its package and the fuzz build one after the other. Each build
# ends on a few large batches and links that keep one core only, and the
# package check and the fuzzers run one at a time: with the other chain
# beside it, the second core is not left idle then (on two cores, one chain
# alone left them idle some 530 core-seconds of a run).
{ step tsan "cmake --preset tsan -DZELVO_BN_CACHE_FROM=$PWD/build/asan/bin/bn_cache >/dev/null
  cmake --build --preset tsan -j $0 -- -l $1"; } &
{ step release-check "cmake --preset dev >/dev/null
  cmake --preset release >/dev/null
  cmake --preset release-check -DZELVO_BN_CACHE_FROM=$PWD/build/asan/bin/bn_cache >/dev/null
  cmake --build --preset release-check-programs -j $0 -- -l $1
  cmake --build build/release-check --target zelvo_benchmarks -j $0 -- -l $1
  ctest --test-dir build/release-check -L bench-smoke -j $0 --timeout 600 --output-on-failure" &&
step package "cmake --build --preset release-check-package -j $0 -- -l $1
  rm -f build/release-check/zelvo-rip_*.deb
  (cd build/release-check && cpack -G DEB >/dev/null)
  scripts/check_package.sh build/release-check" &&
step fuzz-clang "cmake --preset fuzz-clang >/dev/null
  cmake --build --preset fuzz-clang -j $0 -- -l $1
  for t in build/fuzz-clang/bin/*_fuzz; do \$t -runs=300 -seed=1 >/dev/null 2>&1 || { echo \$t failed; exit 1; }; done"; } &
wait'
# Its own session, so that a failed phase can stop the whole group.
setsid nice -n 19 bash -c "$background_steps" "$jobs" "$(( test_jobs + jobs ))" &
background_pid=$!
trap 'kill -- "-$background_pid" 2>/dev/null || true' EXIT
await() {
  # await <step> <phase title>: waits for a background step, shows its log
  # and time, and stops the run if it failed or never ran.
  local name=$1 title=$2 rc secs
  phase "$title (waited for)"
  while [ ! -e "build/ci-$name.rc" ] && kill -0 "$background_pid" 2>/dev/null; do sleep 1; done
  if [ ! -e "build/ci-$name.rc" ]; then
    echo "== $title did not run (an earlier background step failed)" >&2
    exit 1
  fi
  cat "build/ci-$name.log"
  read -r rc secs < "build/ci-$name.rc"
  echo "== $title: $secs s in the background, exit $rc"
  [ "$rc" = 0 ] || { echo "== $title failed" >&2; exit "$rc"; }
}

skipped() {
  # skipped <build folder>: the test cases that skipped in its last ctest run,
  # named in the log (ctest itself counts a skipped case as passed).
  local names
  names=$(grep -h '^\[  SKIPPED \] [A-Za-z]' "$1/Testing/Temporary/LastTest.log" 2>/dev/null |
    sed 's/^\[  SKIPPED \] //; s/ (.*//' | sort -u || true)
  echo "== skipped in $1: $(printf '%s' "$names" | grep -c . || true)${names:+ (${names//$'\n'/, })}"
}

phase "asan: test"
# intercept_tls_get_addr=0: this libasan records the thread-local blocks of
# libraries loaded at run time (zelvo_gui's program library, Qt and its
# plugins) with wrong bounds on this glibc, and the leak check then crashed
# ("Tracer caught signal 11") whenever such a thread was still there, as Qt's
# D-Bus thread is at zelvo_gui's exit in about one run in five. The blocks
# stay reachable through their thread's own control block, so what they hold
# is still not taken for a leak. The asan test preset sets the same options.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_gui.supp" \
  ctest --preset asan -j "$test_jobs" --timeout 600
skipped build/asan

await tsan "tsan: configure and build"
phase "tsan: test"
ctest --preset tsan -j "$test_jobs" --timeout 600
skipped build/tsan

await release-check "presets: configure; release-check: build the demo programs and the benchmarks, run the benchmarks' smoke cases"
await package "package: build the other programs, cpack -G DEB, check it (contents, hardening, lintian)"
await fuzz-clang "fuzz-clang: build the libFuzzer targets with Clang and run each"
phase ""
echo "== all tests passed (asan and tsan), every preset configures, the demo programs and the benchmarks build in the release configuration and the benchmarks run, the package is made and checked, the libFuzzer targets build with Clang: $((SECONDS - started)) s"
