#include "rip/stream/internal/sequential_file_appender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace qor {

namespace {

// "write_dropmaps: failed to write <what>: <file>: <the system's reason>";
// err 0 stands for a write that took no byte without saying why.
[[noreturn]] void write_failed(const char* what, const std::string& path, int err) {
  std::string message = std::string("write_dropmaps: failed to write ") + what;
  if (!path.empty()) message += ": " + path;
  message += ": " + (err != 0 ? std::system_category().message(err) : std::string("no bytes were written"));
  throw std::runtime_error(message);
}

void pwrite_exact(int fd, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t offset,
                  const char* what, const std::string& path) {
  std::uint64_t done = 0;
  while (done < count) {
    // One call moves at most about 2 GiB on Linux; loop over the rest.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
    const ssize_t n = ::pwrite(fd, bytes + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) write_failed(what, path, n < 0 ? errno : 0);
    done += static_cast<std::uint64_t>(n);
  }
}

// Starts the device writes of bytes just written without waiting for them,
// so that the closing fsync does not flush the whole file at once while
// nothing else runs. Only a hint: a failed write shows in that fsync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t count) {
#if defined(__linux__)
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)count;
#endif
}

}  // namespace

SequentialFileAppender::~SequentialFileAppender() { reset(); }

void SequentialFileAppender::start(int fd, const char* path, bool try_direct) {
  reset();
  fd_ = fd;
  path_ = path != nullptr ? path : "";
  written_ = 0;
  staged_ = 0;
#if defined(O_DIRECT)
  if (!try_direct || path == nullptr) return;
  void* block = nullptr;
  if (::posix_memalign(&block, kAlign, kStageBytes) != 0) return;
  stage_.reset(static_cast<std::uint8_t*>(block));
  direct_fd_ = ::open(path, O_WRONLY | O_DIRECT | O_CLOEXEC);
  if (direct_fd_ < 0) stage_.reset();  // tmpfs and some network shares refuse it
#else
  (void)path;
  (void)try_direct;
#endif
}

void SequentialFileAppender::append(const std::uint8_t* bytes, std::uint64_t count, const char* what) {
  if (count == 0) return;
  if (fd_ < 0 || bytes == nullptr) {
    throw std::runtime_error(std::string("write_dropmaps: invalid write for ") + what);
  }
  if (!direct()) {
    pwrite_exact(fd_, bytes, count, written_, what, path_);
    start_writeback(fd_, written_, count);
    written_ += count;
    return;
  }
  while (count > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kStageBytes - staged_));
    std::memcpy(stage_.get() + staged_, bytes, take);
    staged_ += take;
    bytes += take;
    count -= take;
    if (staged_ == kStageBytes) write_stage(what);
    if (!direct()) {
      // Refused part-way: the rest goes the ordinary way.
      append(bytes, count, what);
      return;
    }
  }
}

void SequentialFileAppender::write_stage(const char* what) {
  std::size_t done = 0;
  while (done < staged_) {
    const ssize_t n = ::pwrite(direct_fd_, stage_.get() + done, staged_ - done, static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EINVAL) write_failed(what, path_, errno);  // a full disk is an error either way
    if (n <= 0 || static_cast<std::size_t>(n) % kAlign != 0) {
      // Direct writes refused (or cut short off a block boundary): what was
      // not written goes through the ordinary descriptor.
      if (n > 0) done += static_cast<std::size_t>(n);
      pwrite_exact(fd_, stage_.get() + done, staged_ - done, written_ + done, what, path_);
      written_ += staged_;
      staged_ = 0;
      fall_back();
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += staged_;
  staged_ = 0;
}

void SequentialFileAppender::finish(const char* what) {
  if (staged_ == 0) return;
  // The last partial block goes through the ordinary descriptor.
  pwrite_exact(fd_, stage_.get(), staged_, written_, what, path_);
  written_ += staged_;
  staged_ = 0;
}

void SequentialFileAppender::fall_back() noexcept {
  if (direct_fd_ >= 0) ::close(direct_fd_);
  direct_fd_ = -1;
  stage_.reset();
}

void SequentialFileAppender::reset() noexcept {
  fall_back();
  fd_ = -1;
  path_.clear();
  written_ = 0;
  staged_ = 0;
}

}  // namespace qor
