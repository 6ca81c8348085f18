// zelvo_nest_bench: nests a folder of PNG images onto sheets, rips them and
// reports the timings. The whole run lives in the library so tests can reach it.
#include <malloc.h>

#include "apps/nest_bench/bench_run.h"

int main(int argc, char** argv) {
  // Strip-sized buffers are made and dropped for every strip on many threads;
  // a fixed mapping threshold hands them straight back to the system instead
  // of letting the per-thread heaps keep them, so the peak does not grow with
  // the sheet's length.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return qor::nest_bench_main(argc, argv);
}
