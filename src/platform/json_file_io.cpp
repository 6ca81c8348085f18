/*
 * Reads and writes whole files and reports failure through the return value and an optional error
 * text. File reads go through read_file_capped, which resets the outputs and turns exceptions into
 * a false result; writes go through one atomic helper. The snapshot pair builds on both:
 * remember_file must run before the save, and put_back_file undoes it if a later step fails. The
 * last functions check data that is already in memory.
 */
#include "platform/json_file_io.h"

#include "core/logger.h"
#include "platform/file_ops.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

namespace fs = std::filesystem;

void set_text(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

// Closes the descriptor on every way out of the read.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool read_whole(const std::string& path, std::uint64_t cap, std::string& out, std::string* error,
                bool* missing) {
  const fs::path p(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // The error text stays empty here, so a caller that does not pass `missing` sees only false
  // without a reason.
  if (ec || !fs::exists(st)) {
    if (missing) *missing = true;
    return false;
  }
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    set_text(error, "Cannot determine file size: " + ec.message());
    return false;
  }
  // Checked before the buffer is sized, so an oversized file costs no memory. A file of exactly
  // `cap` bytes passes.
  if (cap != 0 && size > cap) {
    set_text(error, "File exceeds size cap (" + std::to_string(size) + " bytes > " +
                        std::to_string(cap) + "): " + path);
    return false;
  }
  FdCloser file{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    set_text(error, "Cannot open file: " + path);
    return false;
  }
  // The size measured above fixes how much is read, so bytes appended since then are left out. An
  // empty file skips the loop and succeeds.
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(file.fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      set_text(error, "Cannot read file contents: " + path);
      return false;
    }
    // End of file before the measured size means the file shrank meanwhile. Failing here keeps the
    // zero bytes left by resize from passing as content.
    if (n == 0) {
      out.clear();
      set_text(error, "Short read while reading file: " + path);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_atomic(const std::string& path, std::string_view content, std::string* error) {
  const FileOpResult r = atomic_write_file(path, content, AtomicWriteOptions{true, true});
  if (r.ok) return true;
  set_text(error, r.message);
  // The log gets only the kind of error, while the detailed message goes to the caller.
  log_json_file_io_failure("atomic write", file_op_error_name(r.kind));
  return false;
}

}  // namespace

bool read_file_capped(const std::string& path, std::uint64_t cap, std::string& out,
                      std::string* error, bool* missing) {
  out.clear();
  if (error) error->clear();
  if (missing) *missing = false;
  // Catches what the read may throw, such as a failed allocation for a very large file. Only these
  // exceptions are logged here; ordinary read failures are reported through `error` alone.
  try {
    return read_whole(path, cap, out, error, missing);
  } catch (const std::exception& e) {
    out.clear();
    set_text(error, e.what());
    log_json_file_io_failure("bounded file read", "std::exception");
  } catch (...) {
    out.clear();
    set_text(error, "Unknown bounded file read error.");
    log_json_file_io_failure("bounded file read", "non-standard exception");
  }
  return false;
}

bool read_json_file(const std::string& path, std::uint64_t cap, nlohmann::json& out,
                    std::string* error, bool* missing) {
  out = nullptr;
  std::string text;
  if (!read_file_capped(path, cap, text, error, missing)) return false;
  // Parsed into a local, so a discarded value never reaches the caller. An empty file is not valid
  // JSON and fails here with `missing` still false.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                /*ignore_comments=*/false);
  if (parsed.is_discarded()) {
    set_text(error, "Cannot parse JSON: " + path);
    return false;
  }
  out = std::move(parsed);
  return true;
}

bool write_json_file_atomic(const std::string& path, const nlohmann::json& value, int indent,
                            std::string* error) {
  if (error) error->clear();
  std::string text;
  try {
    text = value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    // A string holding invalid UTF-8: nothing is written and the caller hears
    // about it through the result.
    set_text(error, e.what());
    log_json_file_io_failure("atomic write", "std::exception");
    return false;
  }
  return write_atomic(path, text, error);
}

bool write_text_file_atomic(const std::string& path, const std::string& text,
                            std::string* error) {
  if (error) error->clear();
  return write_atomic(path, text, error);
}

// Leaves one of three states for put_back_file: nothing was there, its bytes are held, or
// something was there without bytes. A symbolic link is not followed and falls into the last
// state, as does a folder or an unreadable file.
FileBefore remember_file(const std::string& path) {
  FileBefore before;
  before.path = path;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    before.existed = true;  // cannot tell: treat it as something not to touch
    return before;
  }
  before.existed = fs::exists(status);
  if (!before.existed || !fs::is_regular_file(status)) return before;
  std::string bytes;
  if (read_file_capped(path, 0, bytes)) before.bytes = std::move(bytes);
  return before;
}

bool put_back_file(const FileBefore& before, std::string* error) {
  if (error) error->clear();
  // Tests whether bytes are held, not whether there are any, so a file that was empty is restored
  // as empty.
  if (before.bytes) return write_atomic(before.path, *before.bytes, error);
  if (before.existed) {
    set_text(error, "'" + before.path + "' was not read before the change and is left as it is");
    return false;
  }
  std::error_code ec;
  // Removing a path that is already gone is no error, so this also succeeds when the save never
  // created the file.
  fs::remove(before.path, ec);
  if (ec) {
    set_text(error, "cannot remove '" + before.path + "': " + ec.message());
    return false;
  }
  return true;
}

void log_json_file_io_failure(const std::string& operation, const std::string& failure) {
  Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "JsonFileIo ", operation,
                       " failed: ", failure);
}

// Use `out` only when the result is true: a parse error leaves its old value, while a valid array
// is stored in it before being refused. `error` is not cleared on success.
bool parse_json_object_body(const std::string& body, std::size_t max_bytes, nlohmann::json& out,
                            std::string* error) {
  if (body.size() > max_bytes) {
    set_text(error, "JSON body exceeds maximum allowed size");
    return false;
  }
  try {
    out = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/true,
                                /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    set_text(error, e.what());
    return false;
  }
  if (out.is_object()) return true;
  set_text(error, "JSON root must be an object");
  return false;
}

// The limit counts bytes, not characters: "é" in UTF-8 takes two. The message names the field but
// not its value.
bool check_field_length(const std::string& value, std::size_t max_bytes,
                        const std::string& field_name, std::string* error) {
  if (value.size() <= max_bytes) return true;
  set_text(error, "Field too long: " + field_name);
  return false;
}

}  // namespace qor
