// Loading, record validation and extraction of ZIP archives.

#include "imaging/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Signatures as u32_at returns them, low byte first: 0x06054B50 stands in the file as the bytes 50
// 4B 05 06.
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
// The three record sizes cover the fixed part only; names, extra fields and comments follow it
// with their own lengths.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// These two texts are named because zip_error_means_target_refused recognizes the failure by
// comparing against them.
constexpr const char* kCannotCreateFolders = "cannot create extraction directories";
constexpr const char* kCannotCreateFile = "cannot create extracted file";
// Set when the writer put CRC and sizes after the data, which lets the local header hold zeros for
// them.
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint64_t kZipCopyChunkBytes = 262144;

// Little-endian reads without a bounds check: the caller must know that at + 1 (at + 3 for u32_at)
// lies inside b. The bytes 50 4B give 0x4B50.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

// Sets the text and returns false, so a check can fail in a single return statement.
bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// Reads up to `size` bytes at `offset`; the count read (short at the end of
// the file). -1 on a read error.
ssize_t read_at(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the file position alone, so the const methods can read the shared descriptor
    // without disturbing each other. It may return fewer bytes than asked, hence the loop.
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The file from `offset` to `size`. A file that shrank meanwhile leaves zeros
// at the end, which the record checks then refuse.
bool read_tail(int fd, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& tail) {
  tail.assign(static_cast<std::size_t>(size - offset), 0);
  return read_at(fd, offset, tail.data(), tail.size()) >= 0;
}

// Finds the end record from the back: the first candidate whose comment
// reaches exactly to the end of the file wins.
bool find_end_record(const std::vector<std::uint8_t>& b, std::size_t& at) {
  // Needs at least kEndRecordSize bytes, or the start position below would wrap around. load tests
  // the tail's length before calling, and parse_central_directory refuses archives below
  // kZipMinArchiveBytes.
  const std::size_t size = b.size();
  const std::size_t lowest = size - std::min<std::size_t>(size, kZipEndRecordSearchBytes);
  // The decrement happens in the test, so the first position tried is size - 22, the last place a
  // record fits. For 100 bytes pos starts at 79 and the body first sees 78.
  for (std::size_t pos = size - kEndRecordSize + 1; pos-- > lowest;) {
    // Checking the comment length as well keeps signature bytes that merely occur inside a comment
    // from matching. In 100 bytes, a record at 78 must have comment length 0 and one at 70 must
    // have 8.
    if (u32_at(b, pos) == kEndRecordSignature && pos + kEndRecordSize + u16_at(b, pos + 20) == size) {
      at = pos;
      return true;
    }
  }
  return false;
}

// Creates the folders between `destination` and the file, refusing to pass
// through a link: an existing link below the destination could point the
// entry anywhere.
bool create_parent_folders(const fs::path& destination, const std::string& relative) {
  // Walks the segments before each slash: "a/b/c.png" makes "a" and "a/b" and leaves "c.png" to
  // the caller. The destination itself is neither checked nor created, and create_directory makes
  // a single level, so it must already exist.
  fs::path current = destination;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) return true;
    current /= relative.substr(start, slash - start);
    start = slash + 1;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder shows up as a link and is
    // refused below.
    const fs::file_status st = fs::symlink_status(current, ec);
    // Tested before ec, because the library may set ec along with not_found.
    if (st.type() == fs::file_type::not_found) {
      // False without an error means the folder has appeared since the check, which is fine.
      if (!fs::create_directory(current, ec) && ec) return false;
    } else if (ec || st.type() != fs::file_type::directory) {
      return false;
    }
  }
}

// Repeats until everything is written, since write may accept only part of the data or be
// interrupted by a signal.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ZipFileHandle::~ZipFileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

ZipFileHandle& ZipFileHandle::operator=(ZipFileHandle&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool ZipArchive::load(const std::string& path, ZipArchive& archive, std::string& error, ZipNameRules rules) {
  // Must be set before parsing: both the directory walk and locate_entry_data read the rules from
  // the archive. The resets that follow let an archive object be loaded again.
  archive.name_rules = rules;
  archive.skipped.clear();
  archive.file = ZipFileHandle();
  archive.file_size = 0;
  archive.tail.clear();
  archive.tail_offset = 0;
  archive.entries.clear();
  // Held in a local handle until the tail has been read, so an early return closes the file and
  // leaves the archive without one.
  ZipFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A folder opens for reading on Linux but is no archive.
  if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(error, "cannot open ZIP");
  const off_t end = ::lseek(file.fd(), 0, SEEK_END);
  if (end < 0) return fail(error, "cannot determine ZIP size");
  const auto size = static_cast<std::uint64_t>(end);
  if (size > kZipMaxArchiveBytes) return fail(error, "ZIP exceeds size cap");
  // The end record lies in the last 64 KiB; the central directory, which the
  // walk below reads to the end of the file, usually right before it.
  std::uint64_t from = size - std::min<std::uint64_t>(size, kZipEndRecordSearchBytes);
  if (!read_tail(file.fd(), from, size, archive.tail)) return fail(error, "cannot read ZIP bytes");
  std::size_t eocd = 0;
  if (archive.tail.size() >= kEndRecordSize && find_end_record(archive.tail, eocd)) {
    const std::uint64_t directory_size = u32_at(archive.tail, eocd + 12);
    const std::uint64_t directory_offset = u32_at(archive.tail, eocd + 16);
    // Reads the tail again only if the directory starts before it. With a 1,000,000-byte file the
    // first tail starts at 934,443; a directory at 900,000 makes the second one 100,000 bytes
    // long. Offsets that do not fit are left for parse_central_directory to report.
    if (directory_offset < from && directory_offset + directory_size <= size) {
      from = directory_offset;
      if (!read_tail(file.fd(), from, size, archive.tail)) return fail(error, "cannot read ZIP bytes");
    }
  }
  // These three fields must be in place before the calls below: the directory walk needs the tail
  // with its offset and the file size, and locate_entry_data reads through the open file.
  archive.tail_offset = from;
  archive.file_size = size;
  archive.file = std::move(file);

  std::vector<ZipEntry> entries;
  if (!parse_central_directory(archive, entries, error, &archive.skipped)) return false;
  std::vector<ZipEntry> validated;
  validated.reserve(entries.size());
  for (ZipEntry& entry : entries) {
    std::uint64_t data_offset = 0, data_size = 0;
    DecodedZipName local;
    // A single accepted entry with a bad local header fails the whole archive, unlike a refused
    // name, which costs only that entry.
    if (!archive.locate_entry_data(entry, data_offset, data_size, error, &local)) return false;
    // The local header alone carries a Unicode Path field, so its name replaces the legacy reading
    // from the central directory. In the reverse case the entry keeps its central name.
    if (local.name_from_unicode_field && !entry.name_from_unicode_field) {
      std::string relative, reason;
      if (!make_zip_relative_path(local.text, archive.name_rules, relative, reason))
        return fail(error, "local header filename does not match central directory");
      // The junk test has to run again because the directory walk saw a different reading of the
      // name.
      if (is_zip_junk_path(relative)) continue;
      entry.name = std::move(relative);
      entry.name_from_unicode_field = true;
    }
    validated.push_back(std::move(entry));
  }
  // Published only after each entry has passed, so a failed load leaves entries empty.
  archive.entries = std::move(validated);
  return true;
}

bool ZipArchive::parse_central_directory(const ZipArchive& archive, std::vector<ZipEntry>& entries,
                                         std::string& error, std::vector<ZipSkippedEntry>* skipped) {
  entries.clear();
  if (skipped != nullptr) skipped->clear();
  // Offsets below are file offsets; the tail holds the file from `base` on.
  const std::vector<std::uint8_t>& b = archive.tail;
  const std::uint64_t base = archive.tail_offset;
  const std::uint64_t size = archive.file_size;
  // The tail must end exactly at the end of the file, because find_end_record measures the comment
  // against the end of the buffer.
  if (size < kZipMinArchiveBytes || base + b.size() != size) return fail(error, "ZIP too small");
  std::size_t eocd = 0;
  if (!find_end_record(b, eocd)) return fail(error, "EOCD not found");
  const std::uint16_t disk = u16_at(b, eocd + 4);
  const std::uint16_t directory_disk = u16_at(b, eocd + 6);
  const std::uint16_t entries_here = u16_at(b, eocd + 8);
  const std::uint16_t total = u16_at(b, eocd + 10);
  const std::uint32_t directory_size = u32_at(b, eocd + 12);
  const std::uint32_t directory_offset = u32_at(b, eocd + 16);
  if (disk != 0 || directory_disk != 0) return fail(error, "multi-disk ZIP is not supported");
  // All-ones values are the ZIP64 mark that the real number is kept in another record, so they
  // cannot be used as counts or offsets.
  if (entries_here == 0xFFFF || total == 0xFFFF || directory_size == 0xFFFFFFFFu ||
      directory_offset == 0xFFFFFFFFu)
    return fail(error, "ZIP64 is not supported");
  if (total > kZipMaxEntries) return fail(error, "ZIP has too many entries");
  // The sum is made in 64 bits so it cannot wrap. The test against base keeps the subtraction for
  // pos from going below zero.
  if (std::uint64_t{directory_offset} + directory_size > size || directory_offset < base)
    return fail(error, "central directory range is out of file bounds");

  std::uint64_t total_uncompressed = 0;
  // Turns the file offset into an index into the tail: offset 950,000 with base 934,443 gives
  // 15,557.
  std::size_t pos = static_cast<std::size_t>(directory_offset - base);
  for (std::uint32_t i = 0; i < total; ++i) {
    // pos never passes b.size(), since the start and each next are checked against it, so the
    // subtraction cannot wrap.
    if (b.size() - pos < kCentralHeaderSize) return fail(error, "central directory entry truncated");
    if (u32_at(b, pos) != kCentralHeaderSignature) return fail(error, "invalid central directory signature");
    const std::uint16_t name_length = u16_at(b, pos + 28);
    const std::uint16_t extra_length = u16_at(b, pos + 30);
    const std::uint16_t comment_length = u16_at(b, pos + 32);
    const std::size_t name_at = pos + kCentralHeaderSize;
    const std::size_t next = name_at + name_length + extra_length + comment_length;
    // Covers name, extra field and comment at once, so the spans below stay inside the buffer.
    if (next > b.size()) return fail(error, "central directory variable fields truncated");
    const std::span<const std::uint8_t> name(b.data() + name_at, name_length);
    const std::span<const std::uint8_t> extra(b.data() + name_at + name_length, extra_length);
    const std::uint16_t flags = u16_at(b, pos + 8);
    const std::uint16_t method = u16_at(b, pos + 10);
    const std::uint32_t crc = u32_at(b, pos + 16);
    const std::uint32_t compressed = u32_at(b, pos + 20);
    const std::uint32_t uncompressed = u32_at(b, pos + 24);
    const std::uint16_t made_by = u16_at(b, pos + 4);
    const std::uint32_t external = u32_at(b, pos + 38);
    const std::uint32_t local_offset = u32_at(b, pos + 42);
    // Moved on before any of the continue statements below, so a left-out entry still advances the
    // walk to the next record.
    pos = next;

    const DecodedZipName decoded = decode_zip_entry_name(name, (flags & kFlagUtf8) != 0, extra);
    // Folders, names that would leave the extraction folder and macOS junk
    // are left out quietly; the rest of the archive stays usable.
    if (decoded.text.empty() || decoded.text.back() == '/' || decoded.text.back() == '\\') continue;
    std::string relative, reason;
    if (!make_zip_relative_path(decoded.text, archive.name_rules, relative, reason)) {
      // Records the name as decoded, since a refused name has no usable relative path.
      if (skipped != nullptr) skipped->push_back({decoded.text, reason});
      continue;
    }
    if (is_zip_junk_path(relative)) continue;

    // Clearing bit 3 leaves zero only for 0 (stored) and 8 (deflate); method 9 leaves 1 and is
    // refused. This and the size caps come after the name checks, so left-out entries neither fail
    // the archive nor count towards its total.
    if ((method & ~std::uint16_t{8}) != 0) return fail(error, "unsupported ZIP compression method");
    if (compressed > kZipMaxEntryCompressedBytes) return fail(error, "ZIP entry compressed size exceeds cap");
    if (uncompressed > kZipMaxEntryUncompressedBytes)
      return fail(error, "ZIP entry uncompressed size exceeds cap");
    // Adds up the declared sizes in 64 bits, so the cap is enforced before anything is unpacked.
    total_uncompressed += uncompressed;
    if (total_uncompressed > kZipMaxTotalUncompressedBytes)
      return fail(error, "ZIP total uncompressed size exceeds cap");

    ZipEntry entry;
    entry.name = std::move(relative);
    // The undecoded bytes are kept so locate_entry_data can compare them with the local header's
    // name exactly.
    entry.raw_name.assign(name.begin(), name.end());
    entry.name_from_unicode_field = decoded.name_from_unicode_field;
    entry.flags = flags;
    entry.method = method;
    entry.crc32 = crc;
    entry.compressed_size = compressed;
    entry.uncompressed_size = uncompressed;
    entry.local_header_offset = local_offset;
    entry.version_made_by = made_by;
    entry.external_attributes = external;
    entries.push_back(std::move(entry));
  }
  return true;
}

bool ZipArchive::locate_entry_data(const ZipEntry& entry, std::uint64_t& data_offset, std::uint64_t& data_size,
                                   std::string& error, DecodedZipName* local_name) const {
  const std::uint64_t size = file_size;
  const std::uint64_t at = entry.local_header_offset;
  // A read that comes up short means the file shrank since loading.
  std::vector<std::uint8_t> b(kLocalHeaderSize);
  // at > size is tested first so that size - at cannot wrap. The fixed part is read alone because
  // it holds the lengths of the rest.
  if (at > size || size - at < kLocalHeaderSize ||
      read_at(file.fd(), at, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
    return fail(error, "local header truncated");
  if (u32_at(b, 0) != kLocalHeaderSignature) return fail(error, "invalid local header signature");
  const std::uint16_t name_length = u16_at(b, 26);
  const std::uint16_t extra_length = u16_at(b, 28);
  const std::uint64_t data_start = at + kLocalHeaderSize + name_length + extra_length;
  if (data_start > size) return fail(error, "local file data offset is out of bounds");
  // Grows the buffer to take the name and extra field behind the fixed part, which stays in place
  // for the reads below.
  b.resize(kLocalHeaderSize + name_length + extra_length);
  const auto variable = static_cast<ssize_t>(b.size() - kLocalHeaderSize);
  if (read_at(file.fd(), at + kLocalHeaderSize, b.data() + kLocalHeaderSize, b.size() - kLocalHeaderSize) != variable)
    return fail(error, "local file data offset is out of bounds");
  const std::uint16_t flags = u16_at(b, 6);
  if (u16_at(b, 8) != entry.method)
    return fail(error, "local header compression method does not match central directory");
  if (flags != entry.flags) return fail(error, "local header flags do not match central directory");

  const char* name_mismatch = "local header filename does not match central directory";
  const std::span<const std::uint8_t> name(b.data() + kLocalHeaderSize, name_length);
  if (!std::equal(name.begin(), name.end(), entry.raw_name.begin(), entry.raw_name.end()))
    return fail(error, name_mismatch);
  const std::span<const std::uint8_t> extra(b.data() + kLocalHeaderSize + name_length, extra_length);
  // Equal name bytes can still decode differently, because the local extra field may hold a
  // Unicode Path field that the central one lacks.
  DecodedZipName decoded = decode_zip_entry_name(name, (flags & kFlagUtf8) != 0, extra);
  std::string relative, reason;
  if (!make_zip_relative_path(decoded.text, name_rules, relative, reason)) return fail(error, name_mismatch);
  // Where only one side carries a Unicode Path field, loading decides.
  if (decoded.name_from_unicode_field == entry.name_from_unicode_field && relative != entry.name)
    return fail(error, name_mismatch);

  const std::uint32_t crc = u32_at(b, 14);
  const std::uint32_t compressed = u32_at(b, 18);
  const std::uint32_t uncompressed = u32_at(b, 22);
  const bool same = crc == entry.crc32 && compressed == entry.compressed_size &&
                    uncompressed == entry.uncompressed_size;
  // All three values must be zero and the descriptor flag set. A header with the flag but a
  // nonzero size has to match the central directory like any other.
  const bool deferred = crc == 0 && compressed == 0 && uncompressed == 0 && (flags & kFlagDataDescriptor) != 0;
  if (!same && !deferred) return fail(error, "local header sizes or CRC do not match central directory");
  // The central size is used because the local one may be zero; data_start is 64-bit, so the sum
  // cannot wrap.
  if (data_start + entry.compressed_size > size) return fail(error, "compressed data range is out of bounds");

  data_offset = data_start;
  data_size = entry.compressed_size;
  if (local_name) *local_name = std::move(decoded);
  return true;
}

bool ZipArchive::extract_entry(const ZipEntry& entry, const std::string& destination, std::string& written_path,
                               std::string& error) const {
  return extract_entry(entry, destination, entry.name, written_path, error);
}

bool ZipArchive::extract_entry(const ZipEntry& entry, const std::string& destination, const std::string& stored_name,
                               std::string& written_path, std::string& error) const {
  std::uint64_t offset = 0, size = 0;
  // The local header is read and compared again from the open file, before any folder or file is
  // made.
  if (!locate_entry_data(entry, offset, size, error)) return false;
  if (entry.method != 0 && entry.method != 8) return fail(error, "unsupported ZIP compression method");
  // The stored path copies exactly size bytes, so this comparison is its whole length check; the
  // deflate path passes the expected size to inflate_raw_chunked instead.
  if (entry.method == 0 && size != entry.uncompressed_size) return fail(error, "ZIP entry output size mismatch");

  const fs::path root(destination);
  if (!create_parent_folders(root, stored_name)) return fail(error, kCannotCreateFolders);
  // stored_name must be relative and free of "..": joining an absolute path would replace root
  // altogether.
  const fs::path target = root / stored_name;
  // O_NOFOLLOW: a link already standing at the target is refused, not written through.
  ZipFileHandle out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  // O_NOFOLLOW covers only the last segment; create_parent_folders has dealt with the folders
  // above it. A regular file already standing there has been emptied by O_TRUNC.
  if (out.fd() < 0) return fail(error, kCannotCreateFile);
  // From here on a failure removes the file: no half-written entry remains.
  const auto discard = [&] {
    ::close(out.release());
    ::unlink(target.c_str());
    // False lets each failing branch return discard() directly. The descriptor was released before
    // closing, so the handle's destructor does not close it a second time.
    return false;
  };

  // The one read position for both methods: the reader advances it, and the copy loop for stored
  // data ends by it.
  std::uint64_t read_so_far = 0;
  const ZipChunkReader read = [&](std::uint8_t* into, std::size_t capacity, std::string& read_error) -> std::size_t {
    const ssize_t n = read_at(file.fd(), offset + read_so_far, into, capacity);
    // Zero bytes means the file is now shorter than when it was loaded. A read error gets the same
    // text, which zip_error_means_not_ready counts as not ready.
    if (n <= 0) {
      read_error = "compressed data range is out of bounds";
      return 0;
    }
    read_so_far += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  };
  // With a null buffer zlib returns the starting value, 0, which is also the CRC of an entry
  // without data.
  uLong crc = ::crc32_z(0L, nullptr, 0);
  const ZipChunkWriter write = [&](const std::uint8_t* data, std::size_t n, std::string& write_error) {
    // Both methods write through here, so the CRC covers exactly the decoded bytes in output
    // order.
    crc = ::crc32_z(crc, data, n);
    if (write_all(out.fd(), data, n)) return true;
    write_error = "cannot write extracted file";
    return false;
  };
  if (entry.method == 8) {
    if (!inflate_raw_chunked(read, size, entry.uncompressed_size, write, error)) return discard();
  } else {
    // Never larger than the data: 600,000 stored bytes are copied as 262,144, 262,144 and 75,712.
    // With size 0 the buffer is empty and the loop does not run.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipCopyChunkBytes)));
    while (read_so_far < size) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - read_so_far));
      const std::size_t n = read(chunk.data(), want, error);
      if (n == 0 || !write(chunk.data(), n, error)) return discard();
    }
  }
  // uLong may be 64 bits wide, so the value is narrowed to match the stored field.
  if (static_cast<std::uint32_t>(crc) != entry.crc32) {
    error = "ZIP entry CRC mismatch";
    return discard();
  }
  // Closed by hand because some file systems report a failed write only here. The handle is
  // already released at this point, so only the unlink remains to be done.
  if (::close(out.release()) != 0) {
    ::unlink(target.c_str());
    return fail(error, "cannot write extracted file");
  }
  written_path = target.string();
  return true;
}

// Compares the whole text, so it works only on an error passed on unchanged from extract_entry.
bool zip_error_means_target_refused(const std::string& error) {
  return error == kCannotCreateFolders || error == kCannotCreateFile;
}

std::int32_t zip_error_means_not_ready(const std::string& error) {
  // Texts a file that is still being copied in can produce.
  static constexpr std::array<std::string_view, 11> kNotReady = {
      "cannot open ZIP",
      "cannot determine ZIP size",
      "cannot read ZIP bytes",
      "ZIP too small",
      "EOCD not found",
      "central directory range is out of file bounds",
      "central directory entry truncated",
      "central directory variable fields truncated",
      "local header truncated",
      "local file data offset is out of bounds",
      "compressed data range is out of bounds",
  };
  // Matches whole texts, so a message reworded where it is raised must be reworded in the list
  // too, or it falls through to invalid. Texts outside the list, such as "ZIP exceeds size cap",
  // count as final.
  for (std::string_view text : kNotReady)
    if (error == text) return static_cast<std::int32_t>(ZipProbeStatus::not_ready);
  return static_cast<std::int32_t>(ZipProbeStatus::invalid);
}

ZipProbeResult probe_zip_archive(const std::string& path) {
  ZipProbeResult result;
  // Judged by the path's extension alone, before the file is opened. The result starts out as
  // invalid, so only the message needs setting.
  if (!is_zip_path(path)) {
    result.message = "not a ZIP archive";
    return result;
  }
  // Local to the probe, so the file is closed on return; a later extraction has to load the
  // archive again.
  ZipArchive archive;
  std::string error;
  if (ZipArchive::load(path, archive, error)) {
    result.status = static_cast<std::int32_t>(ZipProbeStatus::valid);
    result.message = "ok";
    return result;
  }
  result.status = zip_error_means_not_ready(error);
  result.message = error.empty() ? "ZIP parse failed" : error;
  return result;
}

}  // namespace qor
