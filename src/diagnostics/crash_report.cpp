/*
 * Turns a fatal signal or std::terminate on Linux into a raw context file, a readable crash text
 * and a queued report. The data shared through prepared() is filled at start-up; until that has
 * happened with a crash folder set, run_crash_report writes nothing. The signal and terminate
 * handlers both end in run_crash_report, where g_report_running admits one report at a time. The
 * first phase works in static buffers and hands its findings on through PhaseOneResult, g_stamp,
 * g_dump_path and g_module_path. An alarm is armed between the phases, because the second uses the
 * heap, streams and the logger.
 */
#include "diagnostics/crash_report.h"

#include "core/build_info.h"
#include "core/format_text.h"
#include "core/logger.h"
#include "core/support_redaction.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <string>

namespace qor {
namespace {

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// Deeper stacks are cut: backtrace() stores at most this many frames, starting from the innermost.
constexpr int kMaxFrames = 64;
constexpr std::size_t kDumpBytes = 256 * 1024;
constexpr std::size_t kMapsBytes = 512 * 1024;
constexpr std::size_t kPathBytes = 4096;
constexpr unsigned kPhaseTwoSeconds = 10;

// What the first phase reads: prepared at start-up, never changed by a
// handler. Plain strings are read through data()/size() only.
struct PreparedContext {
  // Set last while a new context is built; a report is refused while it is false.
  bool ready = false;
  std::string crash_dir;
  // Built in advance so that a handler only appends the stamp and the extension.
  std::string file_base;  // "<crash_dir>/<prefix>_crash_"
  std::string display_name;
  std::string app_name;
  std::string version;
  std::string build_id;
  std::string executable_build_id;
  long utc_offset_seconds = 0;
};

// The object is deliberately never deleted, so a crash during static destruction can still read
// it. Its first use allocates, which prepare_crash_report_context does long before a handler needs
// it.
PreparedContext& prepared() {
  static auto* p = new PreparedContext;
  return *p;
}

// Besides stopping nested reports, this flag guards the static buffers below, which have no lock
// of their own.
std::atomic<bool> g_report_running{false};
std::atomic<bool> g_handlers_installed{false};
std::terminate_handler g_previous_terminate = nullptr;
// Indexed directly by signal number, hence NSIG entries; only the slots of kHandledSignals are
// filled.
struct sigaction g_previous_actions[NSIG];

// Static storage of the first phase: no allocation in a dying process.
char g_dump_buffer[kDumpBytes];
// Maps text beyond this size is not read, so addresses in later mappings are printed as "?".
char g_maps_buffer[kMapsBytes];
char g_stamp[32];
char g_dump_path[kPathBytes];
char g_module_path[kPathBytes];

// --- async-signal-safe text building ---------------------------------------

struct SafeText {
  // Appends into a caller-owned fixed buffer. size never exceeds capacity, and text that does not
  // fit is cut silently instead of failing, so a long report loses its tail but is still written.
  char* data;
  std::size_t capacity;
  std::size_t size = 0;

  void add(const char* text, std::size_t n) {
    // capacity - size cannot wrap because size stays within capacity; a full buffer turns n into
    // 0.
    if (n > capacity - size) n = capacity - size;
    std::memcpy(data + size, text, n);
    size += n;
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(const std::string& text) { add(text.data(), text.size()); }
  // Digits come out lowest first and are appended in reverse. The do loop makes 0 print as "0",
  // and a 64-bit value needs at most 20 of the 24 places.
  void add_decimal(std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(&digits[--n], 1);
  }
  void add_signed(std::int64_t value) {
    if (value < 0) {
      add("-", 1);
      // Adding 1 before negating keeps the smallest int64 from overflowing: -5 becomes -(-4) + 1 =
      // 5, and the minimum works the same way.
      add_decimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
      add_decimal(static_cast<std::uint64_t>(value));
    }
  }
  void add_hex(std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add("0x", 2);
    while (n > 0) add(&digits[--n], 1);
  }
  // Writes exactly width digits, zero-filled on the left, so 7 at width 2 gives "07". Higher
  // digits are dropped, and width must not exceed the 8 places of the array.
  void add_padded(unsigned value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    add(digits, static_cast<std::size_t>(width));
  }
  void terminate_c_string() {
    // A full buffer gives up its last byte for the terminator, so the result is always a valid C
    // string.
    if (size == capacity) --size;
    data[size] = '\0';
  }
};

// write() may take fewer bytes than asked, so the loop advances until all are out. An interrupted
// call is repeated; any other error returns false and may leave a partial file.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// "%Y%m%d_%H%M%S" of time() shifted by the offset cached at start-up
// (localtime_r is not async-signal-safe).
void format_stamp(std::time_t now, long offset, SafeText& out) {
  std::int64_t t = static_cast<std::int64_t>(now) + offset;
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  // C++ division rounds toward zero, so a time before 1970 needs a borrowed day. With now 0 and
  // offset -3600, secs goes from -3600 to 82800 and days from 0 to -1, giving "19691231_230000".
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // An era is 400 years or 146097 days; the adjustment for negative days makes the division round
  // down.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // The year is counted from 1 March, which puts the leap day at its end and lets one formula
  // serve all month lengths.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 is March and mp 10 is January. January and February belong to the next civil year, hence
  // the 1 added below.
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  out.add_padded(static_cast<unsigned>(year), 4);
  out.add_padded(month, 2);
  out.add_padded(day, 2);
  out.add("_", 1);
  out.add_padded(static_cast<unsigned>(secs / 3600), 2);
  out.add_padded(static_cast<unsigned>(secs / 60 % 60), 2);
  out.add_padded(static_cast<unsigned>(secs % 60), 2);
}

// Fills g_maps_buffer and returns the byte count, without a terminating zero. A failed open gives
// 0, after which no address can be matched but the report is still written.
std::size_t read_maps() {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t size = 0;
  while (size < kMapsBytes) {
    const ssize_t n = ::read(fd, g_maps_buffer + size, kMapsBytes - size);
    // The kernel hands this file out in pieces, so reading goes on until end of file, an error or
    // a full buffer.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return size;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
struct MapsLine {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uintptr_t offset = 0;
  bool executable = false;
  const char* path = nullptr;
  std::size_t path_size = 0;
  const char* line = nullptr;
  std::size_t line_size = 0;
};

// Moves p past the lowercase hex digits it reads and stops at the first other byte; no digits give
// 0.
std::uintptr_t parse_hex(const char*& p, const char* end) {
  std::uintptr_t value = 0;
  while (p < end) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else break;
    value = value * 16 + digit;
    ++p;
  }
  return value;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// Walks the fields from left to right, every step bounded by end, so a line cut short by the full
// buffer yields zeros or an empty path instead of reading beyond it. An anonymous mapping also has
// an empty path.
MapsLine parse_maps_line(const char* line, const char* end) {
  MapsLine m;
  m.line = line;
  m.line_size = static_cast<std::size_t>(end - line);
  const char* p = line;
  m.start = parse_hex(p, end);
  if (p < end && *p == '-') ++p;
  m.end = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  // The permissions look like "r-xp", so the third character tells whether code can run there.
  m.executable = (end - p) >= 3 && p[2] == 'x';
  skip_field(p, end);  // perms
  m.offset = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  skip_field(p, end);  // dev
  skip_field(p, end);  // inode
  m.path = p;
  m.path_size = static_cast<std::size_t>(end - p);
  return m;
}

// Parses g_maps_buffer afresh on each call, so no list has to be stored. The visitor returns true
// to go on and false to stop.
template <class Visit>
void for_each_maps_line(std::size_t maps_size, Visit visit) {
  const char* p = g_maps_buffer;
  const char* end = g_maps_buffer + maps_size;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // The last line may lack its line end when the buffer filled up; it then runs to the end of
    // the data.
    const char* line_end = eol != nullptr ? eol : end;
    if (!visit(parse_maps_line(p, line_end))) return;
    p = line_end + 1;
  }
}

// The range is half-open: an address equal to end belongs to the next mapping. found is left
// untouched when nothing matches.
bool find_mapping(std::size_t maps_size, std::uintptr_t address, MapsLine& found) {
  bool hit = false;
  for_each_maps_line(maps_size, [&](const MapsLine& m) {
    if (address >= m.start && address < m.end) {
      found = m;
      hit = true;
      return false;
    }
    return true;
  });
  return hit;
}

// Both values stay 0 without a context or on another architecture, and a zero ip later skips the
// module lookup.
void context_pointers(const void* ucontext, std::uintptr_t& ip, std::uintptr_t& sp) {
  ip = 0;
  sp = 0;
  if (ucontext == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  ip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  ip = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
  sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
#endif
}

// What the first phase hands the second.
struct PhaseOneResult {
  // True only when every byte was written and close() succeeded as well.
  bool dump_written = false;
  bool has_signal = false;
  int signal_number = 0;
  int si_code = 0;
  std::uintptr_t instruction_pointer = 0;
  long thread_id = 0;
};

// Async-signal-safe: builds the stamp and the .dmp path, and writes the Linux
// crash report. The module path of the instruction pointer lands in
// g_module_path.
PhaseOneResult write_phase_one(const CrashSignalContext* signal) {
  PhaseOneResult result;
  const PreparedContext& ctx = prepared();
  result.thread_id = static_cast<long>(::syscall(SYS_gettid));
  // Read once, so the file name and the time_unix line describe the same second.
  const std::time_t now = std::time(nullptr);

  SafeText stamp{g_stamp, sizeof g_stamp};
  format_stamp(now, ctx.utc_offset_seconds, stamp);
  stamp.terminate_c_string();
  SafeText path{g_dump_path, sizeof g_dump_path};
  path.add(ctx.file_base);
  path.add(g_stamp);
  path.add(".dmp");
  path.terminate_c_string();
  // Cleared first, so that the second phase never reports the module of an earlier crash.
  g_module_path[0] = '\0';

  std::uintptr_t ip = 0;
  std::uintptr_t sp = 0;
  if (signal != nullptr) {
    result.has_signal = true;
    result.signal_number = signal->signal_number;
    result.si_code = signal->info != nullptr ? signal->info->si_code : 0;
    context_pointers(signal->ucontext, ip, sp);
    result.instruction_pointer = ip;
  }

  void* frames[kMaxFrames];
  // The list begins in this function, so the reporting code's own frames come before those of the
  // code that failed.
  const int frame_count = backtrace(frames, kMaxFrames);
  // One snapshot serves the frame lookup, the mapping list and the module lookup, which keeps them
  // consistent with each other.
  const std::size_t maps_size = read_maps();

  SafeText out{g_dump_buffer, kDumpBytes};
  out.add("ZELVO linux crash context v1\n");
  if (signal != nullptr) {
    out.add("signal=");
    out.add_decimal(static_cast<std::uint64_t>(signal->signal_number));
    out.add(" ");
    out.add(crash_signal_name(signal->signal_number));
    out.add("\nsi_code=");
    out.add_signed(result.si_code);
    out.add("\nfault_address=");
    out.add_hex(signal->info != nullptr ? reinterpret_cast<std::uintptr_t>(signal->info->si_addr) : 0);
    out.add("\ninstruction_pointer=");
    out.add_hex(ip);
    out.add("\nstack_pointer=");
    out.add_hex(sp);
    out.add("\n");
  }
  out.add("pid=");
  out.add_decimal(static_cast<std::uint64_t>(::getpid()));
  out.add("\ntid=");
  out.add_decimal(static_cast<std::uint64_t>(result.thread_id));
  out.add("\napp_name=");
  out.add(ctx.app_name);
  out.add("\nversion=");
  out.add(ctx.version);
  out.add("\nbuild_id=");
  out.add(ctx.build_id);
  out.add("\ntime_unix=");
  out.add_signed(static_cast<std::int64_t>(now));
  out.add("\nexecutable_build_id=");
  out.add(ctx.executable_build_id);
  out.add("\n");
  for (int i = 0; i < frame_count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    out.add("frame.");
    out.add_decimal(static_cast<std::uint64_t>(i));
    out.add("=");
    out.add_hex(address);
    MapsLine m;
    if (find_mapping(maps_size, address, m) && m.path_size > 0) {
      out.add(" ");
      out.add(m.path, m.path_size);
      out.add("+");
      // Gives the offset within the mapped file, which does not change with the load address. A
      // mapping at 0x5000 with file offset 0x1000 turns address 0x5234 into 0x234 + 0x1000 =
      // 0x1234.
      out.add_hex(address - m.start + m.offset);
    } else {
      out.add(" ?");
    }
    out.add("\n");
  }
  // Placed after the frames so that an overfull buffer loses mappings before it loses the stack.
  out.add("=== executable mappings ===\n");
  for_each_maps_line(maps_size, [&](const MapsLine& m) {
    if (m.executable) {
      out.add(m.line, m.line_size);
      out.add("\n");
    }
    return true;
  });
  if (ip != 0) {
    MapsLine m;
    // The leading slash leaves out pseudo entries such as [vdso], which name no file. The frame
    // lines above do accept them.
    if (find_mapping(maps_size, ip, m) && m.path_size > 0 && m.path[0] == '/') {
      SafeText module{g_module_path, sizeof g_module_path};
      module.add(m.path, m.path_size);
      module.terminate_c_string();
    }
  }

  ::mkdir(ctx.crash_dir.c_str(), 0700);  // made at start-up; a removed folder is made again
  const int fd = ::open(g_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // out.size is the length after any cutting, so an overlong report is still written and counts
    // as a success.
    result.dump_written = write_all(fd, out.data, out.size);
    // close() can report a write error that was delayed, so it takes part in the result.
    if (::close(fd) != 0) result.dump_written = false;
  }
  return result;
}

// --- the second phase: ordinary C++ under the alarm --------------------------

void write_crash_text(const std::string& text_path, const std::string& reason, const PhaseOneResult& one) {
  try {
    std::ofstream out(text_path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      log_crash_report_failure("text open", "stream open failed");
      return;
    }
    const DiagnosticsState state = diagnostics_state();
    const BuildInfo build = current_build_info();
    out << "ZELVO crash report\n";
    out << "time_local=" << local_time_text() << '\n';
    out << "app_name=" << prepared().display_name << '\n';
    out << "version=" << build.version << '\n';
    out << "build_id=" << build.build_id << '\n';
    out << "channel=" << build.channel << '\n';
    out << "platform=" << build.platform << '\n';
    out << "arch=" << build.arch << '\n';
    out << "pid=" << ::getpid() << '\n';
    out << "thread_id=" << one.thread_id << '\n';
    out << "exe_path=" << redact_support_text(state.exe_path) << '\n';
    out << "install_dir=" << redact_support_text(state.install_dir) << '\n';
    out << "log_path=" << redact_support_text(Logger::instance().current_log_path()) << '\n';
    out << "dump_path=" << redact_support_text(g_dump_path) << '\n';
    out << "dump_written=" << (one.dump_written ? "true" : "false") << '\n';
    out << "reason=" << redact_support_text(reason) << '\n';
    if (one.has_signal) {
      // The signal fields reuse general exception names: the code is the signal number and the
      // flags are si_code.
      out << "exception_code=" << format_hex_uppercase(static_cast<std::uint32_t>(one.signal_number)) << '\n';
      out << "exception_flags=" << format_hex_uppercase(static_cast<std::uint32_t>(one.si_code)) << '\n';
      // This is the instruction that was running, not the memory address it touched; that one is
      // fault_address in the .dmp.
      out << "exception_address=" << format_hex_uppercase(one.instruction_pointer) << '\n';
      out << "exception_module=" << redact_support_text(g_module_path) << '\n';
    }
    out << "\n=== recent log tail ===\n";
    for (const std::string& line : Logger::instance().recent_log_tail(4000)) {
      out << redact_support_text(line) << '\n';
    }
    out.flush();
    // Streams keep write errors as state, so one check after the flush covers all the lines above.
    if (!out.good()) log_crash_report_failure("text write", "stream write failed");
  } catch (const std::exception&) {
    log_crash_report_failure("text write", "std::exception");
  } catch (...) {
    log_crash_report_failure("text write", "non-standard exception");
  }
}

// Flushes the log, writes the text and queues the report, each step with its own handling of
// exceptions so that one failure does not cancel the next. reason_in is null for a signal, and the
// reason is then built from the signal's name.
void write_phase_two(const std::string* reason_in, const PhaseOneResult& one) {
  try {
    Logger::instance().flush();
  } catch (...) {
  }
  std::string reason;
  try {
    reason = reason_in != nullptr ? *reason_in : std::string("Unhandled signal ") + crash_signal_name(one.signal_number);
  } catch (...) {
  }
  if (!one.dump_written) log_crash_report_failure("minidump write", "MiniDumpWriteDump returned false");
  std::string text_path;
  try {
    create_and_check_directory(prepared().crash_dir);
    // Uses the stamp of the first phase, so the .dmp and the .txt differ only in their extension
    // and can be paired by name.
    text_path = prepared().file_base + g_stamp + ".txt";
  } catch (...) {
  }
  write_crash_text(text_path, reason, one);
  try {
    DiagnosticsReportRequest request;
    request.kind = "crash";
    request.reason = reason;
    request.report_path = text_path;
    request.dump_path = g_dump_path;
    request.log_path = Logger::instance().current_log_path();
    request.details.emplace_back("dump_written", one.dump_written ? "true" : "false");
    queue_diagnostics_report(request);
  } catch (const std::exception&) {
    log_crash_report_failure("diagnostics enqueue", "std::exception");
  } catch (...) {
    log_crash_report_failure("diagnostics enqueue", "non-standard exception");
  }
  try {
    Logger::instance().flush();
  } catch (...) {
  }
}

// A crash inside the second phase (the logger's mutex held by a dead thread,
// a broken heap) must end the process, not hang it.
void arm_phase_two_alarm() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGALRM, &dfl, nullptr);
  sigset_t alarm_set;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_set, nullptr);
  ::alarm(kPhaseTwoSeconds);
}

// Runs the two phases in order and cancels the alarm afterwards, so a process that survives the
// report is not killed later. A null signal means the report does not come from a signal.
void run_crash_report(const std::string* reason, const CrashSignalContext* signal) {
  // The exchange tests and claims in one step; a caller that finds the flag set must leave it
  // alone, as it belongs to the running report.
  if (g_report_running.exchange(true)) return;
  if (!prepared().ready || prepared().crash_dir.empty()) {
    g_report_running.store(false, std::memory_order_release);
    return;
  }
  const PhaseOneResult one = write_phase_one(signal);
  arm_phase_two_alarm();
  write_phase_two(reason, one);
  ::alarm(0);
  g_report_running.store(false, std::memory_order_release);
}

// Reads the GNU build id note from the loaded program headers and returns it as lowercase hex, or
// an empty string without such a note.
std::string read_executable_build_id() {
  std::string hex;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<std::string*>(data);
        // The first object is the executable itself.
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
          const unsigned char* end = p + ph.p_memsz;
          while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const unsigned char* name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are padded to 4 bytes: a size of 5 takes 8, and a size of 4
            // stays 4.
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            // A note that claims to reach past its segment ends the scan before its bytes are
            // read.
            if (desc + note->n_descsz > end) break;
            // The name size of 4 includes the terminating zero, which memcmp compares too.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
              static const char kDigits[] = "0123456789abcdef";
              for (unsigned k = 0; k < note->n_descsz; ++k) {
                out->push_back(kDigits[desc[k] >> 4]);
                out->push_back(kDigits[desc[k] & 0xF]);
              }
              return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        // A nonzero result stops the iteration, so shared libraries are never visited.
        return 1;
      },
      &hex);
  return hex;
}

long current_utc_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

const char* crash_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "UNKNOWN";
  }
}

void prepare_crash_report_context() {
  const DiagnosticsState state = diagnostics_state();
  const DiagnosticsOptions identity = diagnostics_identity();
  const BuildInfo build = current_build_info();
  std::string prefix = identity.app_name.empty() ? std::string("zelvo") : identity.app_name;
  // The name becomes part of a file name, so a space or slash must not survive: "My App/2" gives
  // "My_App_2".
  for (char& c : prefix) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
    if (!keep) c = '_';
  }
  // Assembled aside and moved in as the last step, so an exception on the way leaves the former
  // context in place.
  PreparedContext next;
  next.crash_dir = state.crash_dir;
  next.file_base = state.crash_dir.empty() ? std::string() : state.crash_dir + "/" + prefix + "_crash_";
  next.display_name = identity.display_name;
  next.app_name = identity.app_name;
  next.version = build.version;
  next.build_id = build.build_id;
  next.executable_build_id = read_executable_build_id();
  next.utc_offset_seconds = current_utc_offset_seconds();
  next.ready = true;
  // The first call loads the unwinder, so the handler's call allocates nothing.
  void* frames[4];
  backtrace(frames, 4);
  prepared() = std::move(next);
}

void install_crash_handlers() {
  if (g_handlers_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = &crash_signal_handler;
  // SA_ONSTACK uses the thread's alternate stack where one is set up, which is what lets a handler
  // run after a stack overflow.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Blocks the other handled signals on this thread while the handler runs, so they do not nest.
  for (int sig : kHandledSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kHandledSignals) ::sigaction(sig, &action, &g_previous_actions[sig]);
  g_previous_terminate = std::set_terminate(&terminate_handler);
}

void write_crash_report(const std::string& reason, const CrashSignalContext* signal) {
  try {
    run_crash_report(&reason, signal);
  } catch (...) {
    g_report_running.store(false, std::memory_order_release);
  }
}

// Writes the report, puts the earlier action back and passes the signal on. Restoring comes before
// forwarding, so a repeat of the signal goes to the earlier action and not to this handler again.
void crash_signal_handler(int signal_number, siginfo_t* info, void* ucontext) {
  const int saved_errno = errno;
  const CrashSignalContext context{signal_number, info, ucontext};
  try {
    run_crash_report(nullptr, &context);  // the reason is built after the first phase
  } catch (...) {
  }
  // Hand the signal on: a previous handler, or the default action raised
  // again so the process ends by its own signal.
  const struct sigaction& previous = g_previous_actions[signal_number];
  ::sigaction(signal_number, &previous, nullptr);
  // SA_SIGINFO decides which of the two handler members is valid, so the flag is tested before
  // either is called.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, ucontext);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  } else {
    // An ignored signal lands here too and gets the default action, so a crash signal is not
    // silently dropped.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal_number, &dfl, nullptr);
    ::raise(signal_number);  // delivered when the handler returns
  }
  errno = saved_errno;
}

void terminate_handler() {
  std::string reason = "std::terminate";
  try {
    // std::terminate can also be called with no exception in flight; the reason then keeps its
    // plain text.
    if (std::current_exception()) {
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        reason += ": ";
        reason += e.what();
      } catch (...) {
        reason += ": unknown non-std exception";
      }
    }
  } catch (...) {
  }
  write_crash_report(reason, nullptr);
  // The report is written: the SIGABRT of abort() below writes no second one.
  g_report_running.store(true);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  // Reached when there was no earlier handler or it returned, since this function must not return.
  std::abort();
}

}  // namespace qor
