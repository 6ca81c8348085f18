#include "apps/nest_bench/bench_signals.h"

#include <atomic>
#include <csignal>

#include <signal.h>

namespace qor {

namespace {

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void on_stop_signal(int signo) {
  int expected = 0;
  g_stop_signal.compare_exchange_strong(expected, signo);
}

// A signal the program was started ignoring (a background job's SIGINT)
// stays ignored.
void install(int signo, const struct sigaction& action, struct sigaction& old) {
  ::sigaction(signo, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  ::sigaction(signo, &action, nullptr);
}

}  // namespace

BenchStopSignals::BenchStopSignals() {
  g_stop_signal.store(0);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the RIP's reads and writes from failing with EINTR.
  action.sa_flags = SA_RESTART;
  install(SIGINT, action, g_old_int);
  install(SIGTERM, action, g_old_term);
}

BenchStopSignals::~BenchStopSignals() {
  ::sigaction(SIGINT, &g_old_int, nullptr);
  ::sigaction(SIGTERM, &g_old_term, nullptr);
}

bool BenchStopSignals::stop_requested() { return g_stop_signal.load() != 0; }

int BenchStopSignals::received() { return g_stop_signal.load(); }

}  // namespace qor
