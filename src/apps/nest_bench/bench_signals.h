#pragma once

// SIGINT and SIGTERM while the sheet RIP runs: instead of ending the process
// at once (which leaves a half-written temporary print file behind), they ask
// the job to stop through its cancel check, so the writer removes its file.
// The program then ends with 128 + the signal number, as it would have.

namespace qor {

class BenchStopSignals {
 public:
  // Installs the handlers; the old dispositions come back on destruction.
  BenchStopSignals();
  ~BenchStopSignals();
  BenchStopSignals(const BenchStopSignals&) = delete;
  BenchStopSignals& operator=(const BenchStopSignals&) = delete;

  // The cancel check of the RIP job.
  static bool stop_requested();
  // The first stop signal received, 0 when none.
  static int received();
};

}  // namespace qor
