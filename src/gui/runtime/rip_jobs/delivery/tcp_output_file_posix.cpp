/*
 * Reads the print file through a POSIX descriptor held until the destructor, while size and write
 * time are looked up by path, so they describe whatever file the path names at that moment.
 */
#include "gui/runtime/rip_jobs/delivery/tcp_output_file.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qor::gui::runtime {

TcpOutputFile::~TcpOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpOutputFile::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return fd_ >= 0;
}

std::size_t TcpOutputFile::read(char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd_, data + got, size - got);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived, so the same range is asked for
      // again.
      if (errno == EINTR) continue;
      bad_ = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A 100-byte file gives the sender 48 bytes, then 52 of the 262144 asked, which ends its loop
  // without another read.
  if (got < size) failed_ = true;
  return got;
}

std::uint64_t tcp_output_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("TCP output: cannot stat file: " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

std::int64_t tcp_output_file_write_time(const std::string& path) {
  struct stat st {};
  // Zero makes the sender skip its timestamp comparison.
  if (::stat(path.c_str(), &st) != 0) return 0;
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ns > 0 ? ns : 0;
}

}  // namespace qor::gui::runtime
