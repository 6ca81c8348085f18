#pragma once

// Append-only log file with its own write buffer. Opened close-on-exec so child
// processes never inherit the descriptor.

#include <string>
#include <string_view>

namespace qor::log_detail {

class LogFileStream {
 public:
  LogFileStream() = default;
  ~LogFileStream();
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Closes any open file, then opens `path` for appending (created 0644).
  bool open(const std::string& path);
  // Writes out the buffer and closes; a no-op when not open.
  void close();
  // Open and no write has failed since.
  bool usable() const { return fd_ >= 0 && !failed_; }
  void append(std::string_view text);
  void flush();

 private:
  bool write_all(const char* data, std::size_t size);

  int fd_ = -1;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace qor::log_detail
