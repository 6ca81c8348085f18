/*
 * Creates and appends to files, stamps them with chosen times and polls a condition against a
 * deadline; failures of the file writers and the time setter become exceptions.
 */
#include "support/hotfolder_fixtures.h"
#include "support/text_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace qor::test {

void write_text_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void append_text_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + path);
}

std::string read_whole_file(const std::string& path) { return read_text(path); }

void set_file_mtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  timespec times[2];
  // utimensat reads the access time from times[0] and the modification time from times[1].
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed: " + path);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is asked once more after the deadline, so one that came true during the last
    // sleep still counts. With a limit of zero it is therefore tried twice.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qor::test
