#include "support/fake_printer_controller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qor::test {
namespace {

// Small enough that a stalled controller stops the sender within a few
// hundred KiB instead of several MiB.
constexpr int kSmallReceiveBuffer = 16 * 1024;

// Returns the listening descriptor, owned by the caller, and puts the real port in `port`. With
// `wanted` at 0 the kernel picks a free port, which getsockname reads back.
int loopback_listener(bool small_receive_buffer, std::uint16_t& port, std::uint16_t wanted = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake printer controller: socket failed");
  // Lets a fixed port be bound again while connections from an earlier run linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set on the listener before it listens, because accepted sockets inherit the size and the
  // window scaling is settled during the handshake.
  if (small_receive_buffer) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer, sizeof kSmallReceiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(wanted);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("fake printer controller: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A size of 0 still creates the file, which an empty capture relies on.
void write_file(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data, static_cast<std::streamsize>(size));
}

// The capture files first, then the log lines, as a receiving program that
// logs what it saved would.
void write_capture(const ControllerCapture& capture, std::string bytes) {
  // An empty root means no capture. `bytes` is a copy, so the flip below changes the saved files
  // but not what connection_bytes() reports.
  if (capture.root.empty()) return;
  // Inverts one byte, 0x41 becoming 0xBE. A negative offset or one past the end changes nothing.
  if (capture.flip_offset >= 0 && static_cast<std::uint64_t>(capture.flip_offset) < bytes.size()) {
    bytes[static_cast<std::size_t>(capture.flip_offset)] =
        static_cast<char>(~static_cast<unsigned char>(bytes[static_cast<std::size_t>(capture.flip_offset)]));
  }
  const std::filesystem::path temp = capture.root / "temp";
  std::string saved_as;
  if (capture.split_bytes == 0) {
    write_file(temp / (capture.base + ".prn"), bytes.data(), bytes.size());
    saved_as = "temp\\" + capture.base + ".prn";
  } else {
    const std::filesystem::path folder = temp / capture.session;
    const auto section = [&](std::size_t index) {
      return folder / (capture.base + "_section" + std::to_string(index) + ".prn");
    };
    // The loop below does not run for an empty stream, so section 0 is made here and the path in
    // the log exists.
    if (bytes.empty()) write_file(section(0), bytes.data(), 0);
    // The last section takes what is left: 10 bytes split by 4 give sections of 4, 4 and 2.
    for (std::size_t at = 0, index = 0; at < bytes.size(); at += capture.split_bytes, ++index) {
      write_file(section(index), bytes.data() + at, std::min<std::size_t>(capture.split_bytes, bytes.size() - at));
    }
    saved_as = "temp\\" + capture.session + "\\" + capture.base + "_section0.prn";
  }
  if (!capture.write_log) return;
  // A log_total of 0 or more replaces the real size in the log, so the log can disagree with the
  // files.
  const std::uint64_t total =
      capture.log_total >= 0 ? static_cast<std::uint64_t>(capture.log_total) : static_cast<std::uint64_t>(bytes.size());
  std::filesystem::create_directories(capture.root / "Log");
  // Appending keeps the entries of earlier connections, and binary mode leaves the line ends
  // exactly as written.
  std::ofstream log(capture.root / "Log" / "rp.log", std::ios::binary | std::ios::app);
  log << "receive start: D:\\PrintExp\\" << saved_as << "\r\n";
  log << "receive bytes=" << total << " chunk=65536\r\n";
  log << "saved " << total << " " << total << "\r\n";
}

// After the sender's FIN the kernel holds back the acknowledgement of the
// last segment (delayed ACK), and an abortive close drops it: the reset then
// goes out with those bytes unacknowledged, and the sender, which ignores the
// acknowledgement number a reset carries, rightly counts them as lost. A
// controller that read everything acknowledges it first: asking for a quick
// ACK sends the held-back one at once, ahead of the reset.
void acknowledge_what_was_read(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

// Scripts are used in the order connections are accepted, and `fallback` serves those beyond the
// list.
FakePrinterController::FakePrinterController(std::vector<ControllerScript> scripts, ControllerScript fallback,
                                             bool keep_bytes, std::uint16_t port)
    : scripts_(std::move(scripts)), fallback_(fallback), keep_bytes_(keep_bytes) {
  // A dropping controller too: the sender must still be writing when the reset comes.
  const auto stalls = [](const ControllerScript& s) {
    return s.ending == ControllerEnding::stall || s.ending == ControllerEnding::drop ||
           s.ending == ControllerEnding::trickle;
  };
  // The buffer size belongs to the listener, so one stalling script makes it small for every
  // connection.
  const bool small = stalls(fallback_) || std::any_of(scripts_.begin(), scripts_.end(), stalls);
  listener_ = loopback_listener(small, port_, port);
  // A constructor that throws gets no destructor call, so the listener is closed by hand.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listener_);
    throw std::runtime_error("fake printer controller: pipe failed");
  }
  // Started last, because serve() uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakePrinterController::~FakePrinterController() { stop(); }

// May be called again: once the thread is joined, a later call returns early, as the destructor's
// does after an explicit stop.
void FakePrinterController::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  // poll may be sleeping without a timeout, so the flag alone would not be noticed. The lock is
  // already released here; serve() needs it to finish, and holding it through the join would
  // deadlock.
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  // Closes the connections left open by stalled, silent or talking endings. Their `end` keeps its
  // value, since the sender did not cause this.
  for (auto& c : connections_) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.finished = true;
  }
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  changed_.notify_all();
}

// The caller holds mutex_. `end` is left alone, because it records what the sender did and not how
// this side closed.
void FakePrinterController::end_connection(Connection& c, bool reset) {
  if (reset) {
    // Lingering switched on with zero seconds makes close() send a reset instead of a normal FIN.
    const linger abort_close{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  }
  ::close(c.fd);
  c.fd = -1;
  c.reading = false;
  c.finished = true;
}

void FakePrinterController::end_of_stream(Connection& c) {
  // Saved before the socket closes and before `finished` is set, so a test that sees either finds
  // the files complete. With keep_bytes off there are no bytes here, and the capture files come
  // out empty.
  write_capture(c.script.capture, c.bytes);
  switch (c.script.ending) {
    case ControllerEnding::reset_after_reading:
      acknowledge_what_was_read(c.fd);
      end_connection(c, true);
      break;
    case ControllerEnding::stay_silent:
      // The socket stays open but leaves the poll set. A socket at end of stream is always
      // readable and would keep the loop spinning.
      c.reading = false;
      c.finished = true;
      break;
    case ControllerEnding::answer_after_reading:
      // Counts as answered only when the kernel takes the whole answer in one send. MSG_NOSIGNAL
      // turns a broken connection into an error instead of a SIGPIPE that would end the test.
      c.answered = ::send(c.fd, c.script.answer.data(), c.script.answer.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(c.script.answer.size());
      end_connection(c, false);
      break;
    case ControllerEnding::keep_talking:
      // With talk_left at 0, talk() would pass the connection over and never close it, so it ends
      // here.
      if (c.script.talk_count == 0) {
        end_connection(c, false);
        break;
      }
      c.reading = false;
      // Finished means done reading: the talking goes on after this, until talk_left runs out.
      c.finished = true;
      c.talk_left = c.script.talk_count;
      c.next_talk = std::chrono::steady_clock::now() + c.script.talk_interval;
      break;
    // Also taken by stalling and dropping scripts whose sender ends before the byte limit, and by
    // trickling ones.
    default: end_connection(c, false); break;
  }
}

void FakePrinterController::talk(std::chrono::steady_clock::time_point now) {
  for (auto& c : connections_) {
    if (c.fd < 0 || c.talk_left == 0 || now < c.next_talk) continue;
    const char byte = '.';
    // The count falls only after a successful send. The last byte closes the connection, as does a
    // send that fails.
    if (::send(c.fd, &byte, 1, MSG_NOSIGNAL) != 1 || --c.talk_left == 0) {
      c.talk_left = 0;
      end_connection(c, false);
    } else {
      // Counted from now and not from the missed due time, so a late turn does not send a burst to
      // catch up.
      c.next_talk = now + c.script.talk_interval;
    }
  }
}

// Milliseconds until the nearest talk or trickle deadline, or -1 to sleep until a descriptor is
// ready. The caller holds mutex_.
int FakePrinterController::poll_timeout_ms(std::chrono::steady_clock::time_point now) const {
  int timeout = -1;
  for (const auto& c : connections_) {
    const bool resting = c.reading && c.script.ending == ControllerEnding::trickle && now < c.next_read;
    if (c.fd < 0 || (c.talk_left == 0 && !resting)) continue;
    // Rounded up, so 0.4 ms left waits 1 ms; rounding down to 0 would spin until the deadline. A
    // deadline already past gives 0.
    const auto due =
        std::chrono::ceil<std::chrono::milliseconds>((resting ? c.next_read : c.next_talk) - now).count();
    const int ms = static_cast<int>(std::max<std::int64_t>(0, due));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  return timeout;
}

// Each turn lists the descriptors under the lock, polls without it, then talks, accepts and reads.
// The lock is free during the poll, so the waiting and reading calls can run.
void FakePrinterController::serve() {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // Entry k of `fds` belongs to connection owners[k - 2], after the two fixed entries. Indexes
    // are kept and not pointers, because an accept in the same turn may move the vector's
    // elements.
    std::vector<std::size_t> owners;
    int timeout = -1;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
      const auto now = std::chrono::steady_clock::now();
      timeout = poll_timeout_ms(now);
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        const Connection& c = connections_[i];
        // A trickling connection between reads is left out, since its waiting bytes would end the
        // poll at once; poll_timeout_ms() brings the loop back when it is due.
        if (c.fd >= 0 && c.reading && (c.script.ending != ControllerEnding::trickle || now >= c.next_read)) {
          fds.push_back({connections_[i].fd, POLLIN, 0});
          owners.push_back(i);
        }
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    {
      const std::lock_guard lock(mutex_);
      talk(std::chrono::steady_clock::now());
      changed_.notify_all();
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        const std::lock_guard lock(mutex_);
        Connection c;
        c.fd = fd;
        const std::size_t index = connections_.size();
        // The list size before the append is this connection's number. It is first polled on the
        // next turn.
        c.script = index < scripts_.size() ? scripts_[index] : fallback_;
        connections_.push_back(std::move(c));
        changed_.notify_all();
      }
    }
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const std::lock_guard lock(mutex_);
      Connection& c = connections_[owners[k - 2]];
      const bool limited = c.script.ending == ControllerEnding::stall || c.script.ending == ControllerEnding::drop;
      std::size_t want = buffer.size();
      // Reads exactly up to the limit: with 4096 allowed and 3000 read, the next read asks for at
      // most 1096. Reading stops once the limit is met, so the subtraction cannot wrap.
      if (limited) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, c.script.after_bytes - c.count));
      if (c.script.ending == ControllerEnding::trickle) {
        // At least one byte, because a request for none returns 0 and would pass for the end of
        // the stream.
        const std::uint64_t per_read = std::max<std::uint64_t>(1, c.script.after_bytes);
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, per_read));
        c.next_read = std::chrono::steady_clock::now() + c.script.talk_interval;
      }
      const ssize_t got = want == 0 ? 0 : ::recv(c.fd, buffer.data(), want, 0);
      if (got > 0) {
        if (keep_bytes_) c.bytes.append(buffer.data(), static_cast<std::size_t>(got));
        c.count += static_cast<std::uint64_t>(got);
      }
      // Tested before the end of stream: a limit of 0 skips recv and leaves `got` at 0, which must
      // mean stall or drop here and not a FIN.
      if (limited && c.count >= c.script.after_bytes) {
        if (c.script.ending == ControllerEnding::drop) {
          end_connection(c, true);
        } else {
          c.reading = false;  // stalled: the sender's bytes pile up unread
          c.finished = true;
        }
      } else if (got == 0) {
        c.end = ConnectionEnd::eof;
        end_of_stream(c);
      } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
        // Only a reset is recorded as the sender's doing; other errors close the connection with
        // `end` unchanged.
        if (errno == ECONNRESET) c.end = ConnectionEnd::reset;
        end_connection(c, false);
      }
      changed_.notify_all();
    }
  }
}

std::size_t FakePrinterController::connection_count() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> FakePrinterController::connection_bytes() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : connections_) out.push_back(c.bytes);
  return out;
}

// Counts bytes even when they are not kept, and gives 0 for a connection not yet accepted.
std::uint64_t FakePrinterController::bytes_received(std::size_t connection) const {
  const std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection].count : 0;
}

bool FakePrinterController::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
}

bool FakePrinterController::wait_for_bytes(std::size_t connection, std::uint64_t bytes,
                                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return connection < connections_.size() && connections_[connection].count >= bytes;
  });
}

// Returns `open` when the limit passes, and also for a connection this side dropped, because only
// an end of stream or a reset from the sender sets `end`.
ConnectionEnd FakePrinterController::wait_for_end(std::size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] {
    return connection < connections_.size() && connections_[connection].end != ConnectionEnd::open;
  });
  return connection < connections_.size() ? connections_[connection].end : ConnectionEnd::open;
}

// Finished does not mean closed: stalled, silent and talking connections may still hold their
// socket.
bool FakePrinterController::wait_for_finished(std::size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return connection < connections_.size() && connections_[connection].finished; });
}

// Works only on a connection that is open but no longer read, as after a stall or a silent ending.
// The lock is held for the whole wait, so the descriptor cannot be closed meanwhile, but other
// calls and the service thread wait too. A sender that is still there really receives the probe
// byte.
bool FakePrinterController::peer_closed(std::size_t connection, std::chrono::milliseconds limit) {
  const std::lock_guard lock(mutex_);
  if (connection >= connections_.size()) return false;
  const Connection& c = connections_[connection];
  if (c.fd < 0 || c.reading) return false;
  // A byte to a closed socket is answered with a reset.
  const char probe = '?';
  if (::send(c.fd, &probe, 1, MSG_NOSIGNAL) != 1) return errno == EPIPE || errno == ECONNRESET;
  // No events asked for: the end of stream already seen keeps the socket
  // readable, so only the error and hang-up that the reset brings end the wait.
  pollfd p{c.fd, 0, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool FakePrinterController::answered_after_half_close(std::size_t connection) const {
  const std::lock_guard lock(mutex_);
  return connection < connections_.size() && connections_[connection].answered;
}

// Nothing listens on the port once the descriptor is closed, so a connection attempt there is
// refused as long as no other program takes it.
std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  const int fd = loopback_listener(false, port);
  ::close(fd);
  return port;
}

}  // namespace qor::test
