/*
 * Chooses how many threads pack the output rows. One environment variable selects the mode and
 * another the upper limit; the planner combines both with the size of the job. Both are read again
 * on each planning call that gets that far, and a result of 1 means no splitting.
 */
#include "rip/stream/internal/writer_pack_threads.h"

#include "core/ascii_text.h"
#include "core/text_encoding.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

namespace qor {

namespace {

constexpr std::uint64_t kAutoMinRows = 512;
constexpr std::uint64_t kAutoMinBytes = 16ull * 1024 * 1024;
constexpr std::uint64_t kAutoRowsPerThread = 128;
constexpr std::uint32_t kEnvThreadCap = 32;
constexpr std::uint32_t kDefaultThreadCap = 12;

}  // namespace

WriterRowsMode writer_parallel_rows_mode() {
  const std::string v = to_lower_ascii(get_environment_utf8("QOR_RIP_PARALLEL_WRITER_ROWS"));
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disable") return WriterRowsMode::off;
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "force") return WriterRowsMode::force;
  return WriterRowsMode::automatic;
}

std::uint32_t writer_pack_thread_limit() {
  // "100" gives 32 and "8x" gives 8; unset, empty, zero or non-numeric text falls through to the
  // core count, held between 2 and 12.
  if (const char* s = std::getenv("QOR_RIP_WRITER_THREADS"); s && *s) {
    unsigned long long value = 0;
    const char* end = s + std::char_traits<char>::length(s);
    const auto [ptr, ec] = std::from_chars(s, end, value, 10);
    // Trailing text is ignored; a value too large for the type still means "many".
    if (ptr != s && ec == std::errc::result_out_of_range) return kEnvThreadCap;
    if (ptr != s && ec == std::errc() && value != 0) {
      return static_cast<std::uint32_t>(std::min<unsigned long long>(value, kEnvThreadCap));
    }
  }
  unsigned hw = usable_core_count();
  if (hw < 2) hw = 2;
  return std::min<std::uint32_t>(hw, kDefaultThreadCap);
}

std::uint32_t plan_writer_pack_threads(std::uint64_t rows, std::uint32_t cycle_len) {
  if (rows < 2 || cycle_len == 0) return 1;
  const WriterRowsMode mode = writer_parallel_rows_mode();
  if (mode == WriterRowsMode::off) return 1;
  const std::uint64_t limit = writer_pack_thread_limit();
  std::uint64_t t = 1;
  if (mode == WriterRowsMode::force) {
    // Forcing skips the size thresholds but still respects the limit and never plans more threads
    // than rows.
    t = std::min(rows, limit);
  } else {
    if (rows < kAutoMinRows || rows * cycle_len < kAutoMinBytes) return 1;
    // For 1000 rows of 20000 bytes, both thresholds pass and 1000 / 128 allows 7 threads, if the
    // limit permits.
    t = std::min({limit, rows / kAutoRowsPerThread, rows});
  }
  return t < 2 ? 1 : static_cast<std::uint32_t>(t);
}

}  // namespace qor
