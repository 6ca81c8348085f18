#pragma once

// Records and callbacks of streaming one print file to the printer
// controller. Plain values, free of Qt and of the runtime service, so the
// sender can be used and tested on its own.

#include <cstdint>
#include <functional>
#include <string>

namespace qor::gui::runtime {

struct TcpOutputEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9100;
  bool safe_transfer_speed = true;
};

// What the sender reports after each piece of one file it wrote.
struct TcpOutputProgress {
  std::uint64_t bytes = 0;  // bytes of the file handed to the socket so far
  std::uint64_t total = 0;  // the file's size at the start; 0 while unknown
  float percent = 0.0f;     // at most 100; 100 when the total is 0
  std::uint64_t acknowledged = 0;  // bytes of the file the controller acknowledged so far
};

struct TcpOutputDiagnostic {
  std::string stage;
  std::uint64_t bytes = 0;
  std::uint64_t socket_bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t size_before = 0;
  std::uint64_t size_after = 0;
  std::uint64_t chunks = 0;
  std::uint64_t writes = 0;
  std::int32_t socket_error = 0;  // the errno of the step, 0 when none
  std::int64_t write_before = 0;  // file write times (st_mtim in ns), 0 when unknown
  std::int64_t write_after = 0;
  std::string detail;
};

using TcpOutputProgressCallback = std::function<void(const TcpOutputProgress&)>;
using TcpOutputCancelCheck = std::function<bool()>;
using TcpOutputDiagnosticSink = std::function<void(const TcpOutputDiagnostic&)>;

}  // namespace qor::gui::runtime
