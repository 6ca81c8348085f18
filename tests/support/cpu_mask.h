#pragma once

// Affinity masks for the checks that threads are planned from the cores the
// process may use, not from the machine's processor count. A mask of one core
// of the process's own mask tells the two apart on every machine with more
// than one processor, the two-core CI machine included; the process's own
// mask is the other row. Masks are set on a thread of the check's own, so the
// test's threads keep theirs.

#include <gtest/gtest.h>

#include <sched.h>

#include <functional>
#include <thread>
#include <vector>

namespace qor::test {

// The processors of the process's own mask, in rising order (empty when it
// cannot be read).
inline std::vector<int> own_mask_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Runs `body` on a thread of its own whose mask holds only `cpus`.
inline void run_on_thread_pinned_to(const std::vector<int>& cpus, const std::function<void()>& body) {
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0) << "a mask of " << cpus.size() << " processors";
    body();
  }).join();
}

}  // namespace qor::test
