#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace qor {

// Appends a file's bytes in order. Where the file system takes direct writes,
// the bytes go to the device in large aligned blocks past the page cache: a
// print file is written once and read back later by another program, so
// copying it into the cache only costs a copy now and a long flush at the
// end. Anything direct writes refuse is written through the ordinary
// descriptor instead, at the same offsets, so the bytes on disk are the same
// either way.
class SequentialFileAppender {
 public:
  SequentialFileAppender() = default;
  ~SequentialFileAppender();
  SequentialFileAppender(const SequentialFileAppender&) = delete;
  SequentialFileAppender& operator=(const SequentialFileAppender&) = delete;

  // fd is the ordinary descriptor of path, kept open by the caller; the file
  // is empty. try_direct false writes only through fd.
  void start(int fd, const char* path, bool try_direct);
  // Throws std::runtime_error "write_dropmaps: failed to write <what>: <path>:
  // <the system's reason>".
  void append(const std::uint8_t* bytes, std::uint64_t count, const char* what);
  // Writes what is still staged; the caller's fsync then makes it durable.
  void finish(const char* what);
  // Drops the direct descriptor and the staging block; never fails.
  void reset() noexcept;

  bool direct() const { return direct_fd_ >= 0; }
  std::uint64_t size() const { return written_ + staged_; }

  // Bytes gathered before one direct write; a multiple of kAlign.
  static constexpr std::size_t kStageBytes = 8u << 20;
  static constexpr std::size_t kAlign = 4096;

 private:
  struct FreeBlock {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };

  void write_stage(const char* what);
  void fall_back() noexcept;

  int fd_ = -1;
  int direct_fd_ = -1;
  std::string path_;  // named in write errors
  std::uint64_t written_ = 0;  // bytes already in the file
  std::size_t staged_ = 0;     // bytes gathered behind them
  std::unique_ptr<std::uint8_t, FreeBlock> stage_;
};

}  // namespace qor
