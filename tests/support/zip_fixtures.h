#pragma once

// ZIP archives written in code for the reader, cache and fuzz tests: stored
// and deflate entries, data descriptors, comments, raw name bytes, Unicode
// Path fields, and headers that lie (CRC, sizes, names, end record fields)
// on request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::test {

using ZipBytes = std::vector<std::uint8_t>;

ZipBytes zip_bytes(std::string_view text);

struct ZipFixtureEntry {
  ZipBytes name;                       // central directory name bytes
  ZipBytes data;                       // the entry's uncompressed content
  std::uint16_t method = 8;            // 0 stored, 8 deflate (anything else is written stored)
  std::uint16_t flags = 0;             // general-purpose flags of both headers
  bool data_descriptor = false;        // sets bit 3; local CRC and sizes 0, descriptor after the data
  ZipBytes central_extra, local_extra;
  std::string comment;                 // entry comment (central directory)
  std::uint16_t version_made_by = 20;
  std::uint32_t external_attributes = 0;
  // Lies, in both headers unless the name says local.
  std::optional<std::uint32_t> crc, compressed_size, uncompressed_size;
  std::optional<ZipBytes> local_name;
  std::optional<std::uint16_t> local_method, local_flags;
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint32_t> local_header_offset;  // in the central record
  std::optional<ZipBytes> payload;     // bytes written as the data instead of the encoded content
};

struct ZipFixture {
  std::vector<ZipFixtureEntry> entries;
  ZipBytes comment;  // end record comment
  std::optional<std::uint16_t> disk_number, directory_disk, entries_on_disk, total_entries;
  std::optional<std::uint32_t> directory_size, directory_offset;
  std::optional<std::uint16_t> comment_length;
};

// A stored or deflate entry named by UTF-8 (or raw) text.
ZipFixtureEntry zip_entry(std::string_view name, std::string_view data, std::uint16_t method = 8);

// An entry as a Unix archiver writes it: "made by" host 3 and the file mode
// (for example 0100755) in the high half of the external attributes.
ZipFixtureEntry zip_unix_entry(std::string_view name, std::string_view data, std::uint32_t mode,
                               std::uint16_t method = 8);

ZipBytes build_zip(const ZipFixture& fixture);
// Writes build_zip(fixture); throws std::runtime_error on failure. Returns the path.
std::string write_zip_fixture(const std::string& path, const ZipFixture& fixture);
std::string write_bytes_file(const std::string& path, const ZipBytes& bytes);

// Raw deflate (no zlib header).
ZipBytes deflate_raw_bytes(const ZipBytes& data, int level = 6);
std::uint32_t zip_crc32(const ZipBytes& data);

// An Info-ZIP Unicode Path extra block for `header_name`; the CRC is that of
// the header name unless given.
ZipBytes unicode_path_extra(const ZipBytes& header_name, std::string_view utf8_name, std::uint8_t version = 1,
                            std::optional<std::uint32_t> crc = std::nullopt);

// The 22 bytes of an end record with no entries and no comment.
ZipBytes empty_end_record();

}  // namespace qor::test
