/*
 * Builds zip archives in memory, field by field, and writes them to disk. One pass over the
 * entries fills two buffers, the local headers with their data and the central directory; the
 * directory is then appended, followed by the end record. Sizes, checksums and offsets are
 * computed from the content unless the fixture's optional fields replace them, so an archive can
 * be made to contradict itself. Nothing here checks that such values agree.
 */
#include "support/zip_fixtures.h"

#include "support/byte_fields.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace qor::test {
namespace {

void append(ZipBytes& out, const ZipBytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

ZipBytes zip_bytes(std::string_view text) { return ZipBytes(text.begin(), text.end()); }

ZipFixtureEntry zip_entry(std::string_view name, std::string_view data, std::uint16_t method) {
  ZipFixtureEntry e;
  e.name = zip_bytes(name);
  e.data = zip_bytes(data);
  e.method = method;
  return e;
}

ZipFixtureEntry zip_unix_entry(std::string_view name, std::string_view data, std::uint32_t mode,
                               std::uint16_t method) {
  ZipFixtureEntry e = zip_entry(name, data, method);
  // The high byte 3 names Unix as the host system and the low byte 20 stands for version 2.0,
  // together 0x0314. The host decides how readers interpret the external attributes.
  e.version_made_by = static_cast<std::uint16_t>((3u << 8) | 20u);
  // Unix mode bits occupy the upper half of the field: octal 100644 is 0x81A4 and becomes
  // 0x81A40000.
  e.external_attributes = mode << 16;
  return e;
}

// Negative window bits ask zlib for a bare deflate stream without its own header and checksum, the
// form that zip method 8 stores.
ZipBytes deflate_raw_bytes(const ZipBytes& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zip fixture: deflateInit2 failed");
  // Sized for the worst case, so a single Z_FINISH call can complete the stream; any result other
  // than Z_STREAM_END counts as an error.
  ZipBytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zip fixture: deflate failed");
  return out;
}

std::uint32_t zip_crc32(const ZipBytes& data) {
  return static_cast<std::uint32_t>(crc32_z(0L, data.data(), data.size()));
}

ZipBytes unicode_path_extra(const ZipBytes& header_name, std::string_view utf8_name, std::uint8_t version,
                            std::optional<std::uint32_t> crc) {
  ZipBytes out;
  put_le16(out, 0x7075);
  // The size covers the version byte, the 4-byte checksum and the name, but not the 4 bytes of id
  // and size: a 3-byte name gives 8.
  put_le16(out, static_cast<std::uint32_t>(5 + utf8_name.size()));
  out.push_back(version);
  // Readers compare this checksum with the header's own name and ignore the field when they
  // differ; passing another crc produces that case.
  put_le32(out, crc.value_or(zip_crc32(header_name)));
  out.insert(out.end(), utf8_name.begin(), utf8_name.end());
  return out;
}

ZipBytes empty_end_record() { return build_zip(ZipFixture{}); }

ZipBytes build_zip(const ZipFixture& f) {
  ZipBytes out;
  ZipBytes central;
  for (const ZipFixtureEntry& e : f.entries) {
    // Taken before the local header is written, since the directory entry must point at that
    // header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // A given payload is written untouched, whatever the method says. Otherwise only method 8
    // compresses; any other number is put in the headers while the data is stored as it is.
    const ZipBytes payload = e.payload ? *e.payload : (e.method == 8 ? deflate_raw_bytes(e.data) : e.data);
    const std::uint32_t crc = e.crc.value_or(zip_crc32(e.data));
    const auto csize = e.compressed_size.value_or(static_cast<std::uint32_t>(payload.size()));
    const auto usize = e.uncompressed_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Bit 3, value 8, tells readers that the checksum and sizes follow the data.
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.data_descriptor ? 8 : 0));
    const ZipBytes& local_name = e.local_name ? *e.local_name : e.name;

    put_le32(out, 0x04034B50);
    put_le16(out, 20);
    put_le16(out, e.local_flags.value_or(flags));
    put_le16(out, e.local_method.value_or(e.method));
    put_le16(out, 0);  // time
    put_le16(out, 0x21);  // date 1980-01-01
    // With a data descriptor these three fields are zero and local_crc has no effect; the values
    // come after the payload and in the central directory.
    put_le32(out, e.data_descriptor ? 0 : e.local_crc.value_or(crc));
    put_le32(out, e.data_descriptor ? 0 : csize);
    put_le32(out, e.data_descriptor ? 0 : usize);
    put_le16(out, static_cast<std::uint32_t>(local_name.size()));
    put_le16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    append(out, local_name);
    append(out, e.local_extra);
    append(out, payload);
    if (e.data_descriptor) {
      put_le32(out, 0x08074B50);
      put_le32(out, crc);
      put_le32(out, csize);
      put_le32(out, usize);
    }

    put_le32(central, 0x02014B50);
    put_le16(central, e.version_made_by);
    put_le16(central, 20);
    put_le16(central, flags);
    put_le16(central, e.method);
    put_le16(central, 0);
    put_le16(central, 0x21);
    put_le32(central, crc);
    put_le32(central, csize);
    put_le32(central, usize);
    put_le16(central, static_cast<std::uint32_t>(e.name.size()));
    put_le16(central, static_cast<std::uint32_t>(e.central_extra.size()));
    put_le16(central, static_cast<std::uint32_t>(e.comment.size()));
    put_le16(central, 0);  // disk
    put_le16(central, 0);  // internal attributes
    put_le32(central, e.external_attributes);
    put_le32(central, e.local_header_offset.value_or(offset));
    append(central, e.name);
    append(central, e.central_extra);
    central.insert(central.end(), e.comment.begin(), e.comment.end());
  }
  // Must be read before the directory is appended, while out still ends where the directory will
  // start.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  append(out, central);
  const auto count = static_cast<std::uint16_t>(f.entries.size());
  put_le32(out, 0x06054B50);
  put_le16(out, f.disk_number.value_or(0));
  put_le16(out, f.directory_disk.value_or(0));
  put_le16(out, f.entries_on_disk.value_or(count));
  put_le16(out, f.total_entries.value_or(count));
  put_le32(out, f.directory_size.value_or(static_cast<std::uint32_t>(central.size())));
  put_le32(out, f.directory_offset.value_or(directory_offset));
  // An override changes only the stated length; the whole comment is still appended.
  put_le16(out, f.comment_length.value_or(static_cast<std::uint16_t>(f.comment.size())));
  append(out, f.comment);
  return out;
}

std::string write_bytes_file(const std::string& path, const ZipBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // check below.
  out.close();
  if (!out) throw std::runtime_error("zip fixture: cannot write " + path);
  return path;
}

std::string write_zip_fixture(const std::string& path, const ZipFixture& fixture) {
  return write_bytes_file(path, build_zip(fixture));
}

}  // namespace qor::test
