#pragma once

// The print file as the sender reads it: raw bytes, read-only, opened
// close-on-exec so that a child process started meanwhile does not keep it.

#include <cstddef>
#include <string>

namespace qor::gui::runtime {

class TcpOutputFile {
 public:
  TcpOutputFile() = default;
  ~TcpOutputFile();
  TcpOutputFile(const TcpOutputFile&) = delete;
  TcpOutputFile& operator=(const TcpOutputFile&) = delete;

  bool open(const std::string& path);
  // Reads until `size` bytes or the end of the file, like a stream read:
  // fewer bytes than asked leave the reader failed; a read error leaves it
  // bad as well.
  std::size_t read(char* data, std::size_t size);
  bool failed() const { return failed_; }
  bool bad() const { return bad_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  bool bad_ = false;
};

}  // namespace qor::gui::runtime
