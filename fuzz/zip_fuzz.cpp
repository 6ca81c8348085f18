// ZIP: the probe, the load, name decoding and extraction of every entry into
// a folder of the scratch space, which no entry may leave.

#include "driver.h"

#include "imaging/zip/zip_archive.h"
#include "support/zip_fixtures.h"

#include <cstdlib>
#include <filesystem>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  using test::zip_bytes;
  using test::zip_entry;
  std::vector<test::ZipFixture> fixtures(4);
  fixtures[0].entries = {zip_entry("a.png", "stored bytes", 0), zip_entry("dir/b.tif", std::string(300, 'b')),
                         zip_entry("docs/", "", 0), zip_entry("__MACOSX/._a.png", "junk")};
  fixtures[0].comment = zip_bytes("archive comment");
  {
    test::ZipFixtureEntry described = zip_entry("x/./y//z.psd", "described later");
    described.data_descriptor = true;
    described.version_made_by = 0x031E;
    described.external_attributes = 0100644u << 16;
    fixtures[1].entries = {described, zip_entry("../up.png", "refused", 0), zip_entry("C:/drive.png", "x", 0)};
  }
  {
    const test::ZipBytes cp866 = {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0x2E, 0x70, 0x6E, 0x67};
    test::ZipFixtureEntry legacy = zip_entry("", "legacy name");
    legacy.name = cp866;
    test::ZipFixtureEntry unicode = zip_entry("", "unicode path field", 0);
    unicode.name = {0xCB, 0xCE, 0xC3, 0xCE, 0x2E, 0x70, 0x6E, 0x67};
    unicode.central_extra = test::unicode_path_extra(unicode.name, "Логотип.png");
    unicode.local_extra = unicode.central_extra;
    test::ZipFixtureEntry local_only = zip_entry("", "local field only", 0);
    local_only.name = cp866;
    local_only.local_extra = test::unicode_path_extra(cp866, "art/Привет.png");
    test::ZipFixtureEntry flagged = zip_entry("Ёж.png", "utf8 flag");
    flagged.flags = 1u << 11;
    fixtures[2].entries = {legacy, unicode, local_only, flagged};
  }
  {
    test::ZipFixtureEntry empty = zip_entry("empty.png", "");
    test::ZipFixtureEntry repeat = zip_entry("empty.png", "again", 0);
    fixtures[3].entries = {empty, repeat, zip_entry("a/b", "file"), zip_entry("a/b/c.png", "under a file")};
  }
  // A name longer than a file name may be: extraction refuses it.
  fixtures.emplace_back().entries = {zip_entry(std::string(300, 'n') + ".png", "long name", 0)};
  std::vector<Bytes> seeds;
  for (const auto& f : fixtures) seeds.push_back(test::build_zip(f));
  seeds.push_back(test::empty_end_record());
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  namespace fs = std::filesystem;
  const std::string path = fuzz::write_scratch_file("input.zip", data, size);
  probe_zip_archive(path);

  // The name decoders on the raw input: the first byte splits it into name and extra field.
  if (size > 0) {
    const std::span<const std::uint8_t> all(data, size);
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const auto name = all.subspan(1, split);
    const DecodedZipName decoded = decode_zip_entry_name(name, (data[0] & 1) != 0, all.subspan(1 + split));
    std::string relative;
    if (make_safe_relative_path(decoded.text, relative)) is_zip_junk_path(relative);
    decode_legacy_zip_name(name, true);
  }

  ZipArchive archive;
  std::string error;
  if (!ZipArchive::load(path, archive, error)) return 0;
  const fs::path out = fuzz::scratch_dir() / "extract";
  // Emptied only after a run that wrote into it: folder churn would cost more than the parsing.
  static bool dirty = true;
  if (dirty) {
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    dirty = false;
  }
  // Entries may claim up to 512 MiB each; decoding those only measures memory.
  std::uint64_t budget = 8u << 20;
  for (const ZipEntry& entry : archive.entries) {
    if (entry.uncompressed_size > (1u << 20) || entry.uncompressed_size > budget) continue;
    budget -= entry.uncompressed_size;
    std::string written;
    const bool ok = archive.extract_entry(entry, out.string(), written, error);
    // A name the file system refuses (too long, say) is simply not there.
    std::error_code exists_ec;
    dirty = dirty || ok || fs::exists(out / entry.name, exists_ec);
    if (!ok) continue;
    // Whatever the names say, every file lands below the extraction folder.
    const fs::path rel = fs::path(written).lexically_normal().lexically_relative(out);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") std::abort();
  }
  return 0;
}
