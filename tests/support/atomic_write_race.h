#pragma once

// Two threads replacing one file through atomic_write_file while a third reads
// it: every read must be one whole content of one write.

#include "platform/file_ops.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace qor::test {

struct AtomicWriteRace {
  int failures = 0;  // writes that did not succeed
  int torn = 0;      // reads that were not one whole content (or found no file)
  int reads = 0;
};

// An 8-byte header naming writer and write, then a body of one byte that
// follows from the header, so a torn or mixed read shows.
inline std::string race_content(char writer, int index, std::size_t size) {
  std::string header = std::string(1, writer) + std::to_string(1000000 + index).substr(1);
  header.resize(8, '#');
  std::string content(size, static_cast<char>('a' + (writer + index) % 26));
  content.replace(0, header.size(), header);
  return content;
}

inline bool is_whole_race_content(const char* data, std::size_t n, std::size_t size) {
  if (n != size || size < 9) return false;
  int index = 0;
  for (int k = 1; k < 7; ++k) {
    if (data[k] < '0' || data[k] > '9') return false;
    index = index * 10 + (data[k] - '0');
  }
  const char fill = static_cast<char>('a' + (data[0] + index) % 26);
  return data[8] == fill && std::memcmp(data + 8, data + 9, size - 9) == 0;
}

inline AtomicWriteRace run_atomic_write_race(const std::filesystem::path& target, int writes_each,
                                             std::size_t size) {
  AtomicWriteRace result;
  if (!atomic_write_file(target.string(), race_content('s', 0, size)).ok) ++result.failures;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto writer = [&](char id) {
    for (int i = 0; i < writes_each; ++i) {
      if (!atomic_write_file(target.string(), race_content(id, i, size)).ok) ++failures;
    }
  };
  std::thread reader([&] {
    std::vector<char> buf(size + 1);
    while (!done) {
      const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++result.torn;  // the target must exist at every moment
        continue;
      }
      std::size_t n = 0;
      for (ssize_t got; (got = ::read(fd, buf.data() + n, buf.size() - n)) > 0;) {
        n += static_cast<std::size_t>(got);
      }
      ::close(fd);
      ++result.reads;
      if (!is_whole_race_content(buf.data(), n, size)) ++result.torn;
    }
  });
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  done = true;
  reader.join();
  result.failures += failures;
  return result;
}

}  // namespace qor::test
