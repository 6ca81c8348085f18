/*
 * Appends log text to a file through a 64 KiB buffer; a failed write is remembered, and buffered
 * text is then dropped instead of written until the stream is closed or opened again.
 */
#include "core/log_file_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qor::log_detail {
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;

}  // namespace

LogFileStream::~LogFileStream() { close(); }

bool LogFileStream::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  failed_ = false;
  buffer_.reserve(kBufferLimit);
  return true;
}

void LogFileStream::close() {
  if (fd_ < 0) return;
  // Must come before ::close, as it still writes through fd_.
  flush();
  ::close(fd_);
  fd_ = -1;
  failed_ = false;
  buffer_.clear();
}

void LogFileStream::append(std::string_view text) {
  if (!usable()) return;
  if (buffer_.size() + text.size() > kBufferLimit) {
    flush();
    if (!usable()) return;
    // Too big to buffer; earlier text was flushed above, so the order holds.
    if (text.size() >= kBufferLimit) {
      if (!write_all(text.data(), text.size())) failed_ = true;
      return;
    }
  }
  buffer_.append(text);
}

void LogFileStream::flush() {
  if (fd_ < 0 || buffer_.empty()) return;
  if (!failed_ && !write_all(buffer_.data(), buffer_.size())) failed_ = true;
  buffer_.clear();
}

bool LogFileStream::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    // write may take only part of the bytes, so the loop goes on with the rest.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qor::log_detail
