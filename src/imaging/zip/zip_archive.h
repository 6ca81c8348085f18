#pragma once

// Our own ZIP reader. Only the central directory and end record are held in
// memory; every record (end record, central directory, local headers) is
// checked against the others before any entry is trusted, and entries are
// decoded from the open file straight to their output in bounded chunks. Entry names become safe relative paths
// below the extraction folder; folders, macOS junk and names that would
// escape are left out. No function here throws for bad archive data: each
// answers false with one fixed error text.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qor {

inline constexpr std::uint64_t kZipMaxArchiveBytes = 536870912;         // 512 MiB
inline constexpr std::uint64_t kZipMinArchiveBytes = 22;                // an empty end record
inline constexpr std::uint64_t kZipEndRecordSearchBytes = 22 + 65535;  // record + longest comment
inline constexpr std::uint32_t kZipMaxEntries = 10000;
inline constexpr std::uint64_t kZipMaxEntryCompressedBytes = 268435456;    // 256 MiB
inline constexpr std::uint64_t kZipMaxEntryUncompressedBytes = 536870912;  // 512 MiB
inline constexpr std::uint64_t kZipMaxTotalUncompressedBytes = 1073741824;  // 1 GiB

struct ZipEntry {
  std::string name;                   // safe relative path, "/" between segments
  std::vector<std::uint8_t> raw_name;  // the central directory's name bytes
  bool name_from_unicode_field = false;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflate
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_header_offset = 0;
  // Read from the central directory for callers that restore file modes
  // (the host system is the high byte of version_made_by, Unix mode bits
  // are the high 16 bits of external_attributes); never acted on here.
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
};

// Which names an archive may give its entries. `portable` also refuses the
// characters Windows cannot store (" * : < > ? |), so that the same archive
// gives the same files everywhere; `host` takes every name this file system
// can store and that stays below the extraction folder.
enum class ZipNameRules { portable, host };

// A file entry the reader left out, with why.
struct ZipSkippedEntry {
  std::string name;  // as decoded, UTF-8
  std::string reason;
};

struct DecodedZipName {
  std::string text;  // UTF-8
  bool name_from_unicode_field = false;
};

// The archive file, kept open from loading to extraction so every entry is
// read from the file that was checked.
class ZipFileHandle {
 public:
  ZipFileHandle() = default;
  explicit ZipFileHandle(int fd) : fd_(fd) {}
  ~ZipFileHandle();
  ZipFileHandle(ZipFileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ZipFileHandle& operator=(ZipFileHandle&& other) noexcept;
  ZipFileHandle(const ZipFileHandle&) = delete;
  ZipFileHandle& operator=(const ZipFileHandle&) = delete;
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct ZipArchive {
  ZipFileHandle file;
  std::uint64_t file_size = 0;      // the size seen when loading
  std::vector<std::uint8_t> tail;   // the file from tail_offset to its end
  std::uint64_t tail_offset = 0;    // (central directory and end record)
  std::vector<ZipEntry> entries;    // accepted entries, central directory order
  ZipNameRules name_rules = ZipNameRules::portable;
  // File entries whose names were refused (folders and macOS junk are not
  // listed), central directory order.
  std::vector<ZipSkippedEntry> skipped;

  // Reads and validates the archive at `path` (UTF-8). On false the archive
  // is in a partial state and should be discarded.
  static bool load(const std::string& path, ZipArchive& archive, std::string& error,
                   ZipNameRules rules = ZipNameRules::portable);

  // The end record search and the central directory walk over archive.tail.
  // Names follow archive.name_rules; `skipped` (when given) receives the
  // file entries whose names were refused.
  static bool parse_central_directory(const ZipArchive& archive, std::vector<ZipEntry>& entries,
                                      std::string& error, std::vector<ZipSkippedEntry>* skipped = nullptr);

  // Checks the entry's local header against its central record and gives the
  // byte range of the stored data; `local_name` (when given) receives the
  // decoded local name.
  bool locate_entry_data(const ZipEntry& entry, std::uint64_t& data_offset, std::uint64_t& data_size,
                         std::string& error, DecodedZipName* local_name = nullptr) const;

  // Decodes the entry chunk by chunk (size and CRC checked as it goes) into
  // destination/entry.name; `written_path` receives that path. On any
  // failure after the file was created it is removed again.
  bool extract_entry(const ZipEntry& entry, const std::string& destination, std::string& written_path,
                     std::string& error) const;
  // The same, into destination/stored_name (a relative path the caller made
  // from entry.name).
  bool extract_entry(const ZipEntry& entry, const std::string& destination, const std::string& stored_name,
                     std::string& written_path, std::string& error) const;
};

struct LegacyZipNameDecode {
  std::string text;  // UTF-8
  std::int32_t score = 0;
};

enum class ZipProbeStatus : std::int32_t { valid = 0, not_ready = 1, invalid = 2 };

struct ZipProbeResult {
  std::int32_t status = static_cast<std::int32_t>(ZipProbeStatus::invalid);
  std::string message;
};

// Raw deflate (no zlib header) into exactly `expected_size` bytes.
bool inflate_raw(const std::uint8_t* input, std::size_t input_size, std::size_t expected_size,
                 std::vector<std::uint8_t>& output, std::string& error);

// The same decoding in bounded steps: `read` fills up to `capacity` bytes of
// the `input_size` compressed bytes and answers how many (0 when the input
// ended early, with `error` set); `write` takes each decoded chunk and
// answers false (with `error` set) to stop.
using ZipChunkReader = std::function<std::size_t(std::uint8_t* into, std::size_t capacity, std::string& error)>;
using ZipChunkWriter = std::function<bool(const std::uint8_t* data, std::size_t size, std::string& error)>;
bool inflate_raw_chunked(const ZipChunkReader& read, std::uint64_t input_size, std::uint64_t expected_size,
                         const ZipChunkWriter& write, std::string& error);

// UTF-8 bytes as they are; else a valid Info-ZIP Unicode Path field; else the
// better-scoring of the CP866 and CP1251 readings.
DecodedZipName decode_zip_entry_name(std::span<const std::uint8_t> name, bool utf8_flag,
                                     std::span<const std::uint8_t> extra_field);

// The bytes read through CP866 (or CP1251), with a score of how much the
// result looks like a Russian or Ukrainian file name.
LegacyZipNameDecode decode_legacy_zip_name(std::span<const std::uint8_t> name, bool cp1251);

// Well-formed UTF-8 by the Unicode table of byte sequences. Unlike the text
// form in core, zero bytes count as valid characters here.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Backslashes become slashes; "." and empty segments drop out; absolute
// names, drive letters, ".." and characters Windows refuses in names make the
// whole name unsafe (false).
bool make_safe_relative_path(const std::string& name, std::string& relative_path);

// make_safe_relative_path under `rules`; on false `reason` says why the name
// was refused.
bool make_zip_relative_path(const std::string& name, ZipNameRules rules, std::string& relative_path,
                            std::string& reason);

// "__MACOSX", ".DS_Store" (any case) or an AppleDouble "._x" segment.
bool is_zip_junk_path(const std::string& relative_path);

// The extension, lower-cased in ASCII, is "zip".
bool is_zip_path(const std::string& path);

// The ZipProbeStatus (1 or 2) of a failed load's error text.
std::int32_t zip_error_means_not_ready(const std::string& error);

// Whether extract_entry's error text says the entry's file or folder could
// not be made under the target, rather than that its data is unusable.
bool zip_error_means_target_refused(const std::string& error);

// Reads and validates the whole archive without decoding any entry.
ZipProbeResult probe_zip_archive(const std::string& path);

}  // namespace qor
