// zelvo_nest_bench: nests a folder of PNG images onto sheets, rips them and
// reports the timings. The whole run lives in the library so tests can reach it.
#include "apps/nest_bench/bench_run.h"
#include "platform/memory_advice.h"

int main(int argc, char** argv) {
  qor::set_rip_allocation_policy();
  return qor::nest_bench_main(argc, argv);
}
