/*
 * Exercises the colour config package from export to import: settings and the ICC profiles they
 * point to go into one JSON file, which is read back directly and then imported. Most import cases
 * start from one exported document, change it, write it to disk and import that. Outputs are
 * filled with marker values before such an import, so the tests can tell whether a failure left
 * settings alone. Stored profiles land in a folder named after the package's own hash, so the
 * expected paths can only be worked out once the file has been written.
 */
#include "color/color_config_package.h"

#include "color/linearization_package.h"
#include "core/base64.h"
#include "platform/crypto.h"

#include "package_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>

namespace qor {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Source profiles on disk plus the bytes they hold, kept together so a test can compare a stored
// copy with the original.
struct Profiles {
  fs::path dir = test::make_temp_dir("profiles");
  std::vector<std::uint8_t> rgb = test::profile_bytes(300, 1);
  std::vector<std::uint8_t> output = test::profile_bytes(1001, 200);

  // Returns the full path because the job settings refer to profiles by path, not by content. It
  // is const since only the disk changes.
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    test::write_file(dir / name, test::as_text(bytes));
    return (dir / name).string();
  }
};

// The job holds only paths, so the files must still exist when the package is exported. The space
// and the '#' in the output name are there to make the name clean-up visible.
JobSettings job_with_profiles(const Profiles& p, bool with_rgb = true) {
  JobSettings job;
  job.icc.enabled = true;
  job.icc.output_profile = p.put("Glossy Film #3.icc", p.output);
  if (with_rgb) job.icc.input_rgb_profile = p.put("rgb.icc", p.rgb);
  return job;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros need a void function. After a failed export the
// path is still returned, and callers will fail later when they read it.
fs::path export_package(const JobSettings& job, const RipSettings& rip = RipSettings{}) {
  const fs::path path = test::make_temp_dir("qorcolor") / "setup.qorcolor";
  std::string error;
  EXPECT_TRUE(export_color_config_package(path.string(), rip, job, &error)) << error;
  return path;
}

// Everything an import can write, gathered so that a check can look at settings, report and error
// together.
struct ImportResult {
  bool ok = false;
  std::string error;
  RipSettings rip;
  JobSettings job;
  ColorConfigImportReport report;
};

// Plants marker values before importing. The fallback settings passed in are plain defaults, so a
// marker that survives shows the output was not written at all, not even with the fallback. The
// stale report path works the other way round: it has to be gone afterwards, whether the import
// succeeds or fails.
ImportResult import_into(const fs::path& package, const fs::path& store) {
  ImportResult r;
  r.rip.ui_language = "untouched";
  r.job.sheet_width_in = 1.5f;
  r.report.imported_profile_paths = {"stale"};
  r.ok = import_color_config_package_into(package.string(), RipSettings{}, JobSettings{}, store.string(), r.rip,
                                          r.job, &r.report, &r.error);
  return r;
}

TEST(ColorConfigPackage, ProfilesTravelByteForByteIntoTheSettingsStore) {
  const Profiles p;
  RipSettings rip;
  // A non-default curve, so that the comparison after import shows the linearization travelled
  // too.
  rip.channel_curves[2] = {123.0f, 2.5f, {}};
  const JobSettings job = job_with_profiles(p);
  const fs::path package = export_package(job, rip);

  const json doc = test::read_json(package);
  EXPECT_EQ(doc["type"], "tavo_qor_rip_color_config");
  EXPECT_EQ(doc["schema_version"], 1);
  const json& out = doc["profiles"]["output_profile"];
  // The space and the '#' each become their own underscore, hence two in a row before the 3.
  EXPECT_EQ(out["file_name"], "Glossy_Film__3.icc");
  EXPECT_EQ(out["original_path"], job.icc.output_profile);
  EXPECT_EQ(out["sha256"], sha256_hex(test::as_text(p.output)));
  EXPECT_EQ(out["bytes_base64"], encode_base64(p.output));
  // A profile that is not configured has no key at all, rather than an empty entry.
  EXPECT_FALSE(doc["profiles"].contains("input_cmyk_profile"));

  // The default store: "profiles/imported/<package id>" beside "settings.json".
  const std::string package_id = sha256_hex(test::read_file(package)).substr(0, 16);
  // The folder name is the first 16 hex digits of the package file's SHA-256, so the same file
  // leads to the same folder on each import. The environment variable must be set before this
  // runs, because a path cannot be built from a null pointer.
  const fs::path folder = fs::path(std::getenv("ZELVO_CONFIG_HOME")) / "ZELVO" / "profiles" / "imported" / package_id;
  EXPECT_EQ(fs::path(imported_profiles_dir()), folder.parent_path());
  for (int round = 0; round < 2; ++round) {  // a second import writes the same files again
    RipSettings rip_out;
    JobSettings job_out;
    ColorConfigImportReport report;
    std::string error;
    ASSERT_TRUE(import_color_config_package(package.string(), RipSettings{}, JobSettings{}, rip_out, job_out, &report,
                                            &error))
        << error;
    // The entry key is put in front of the file name, which keeps two profiles with the same name
    // apart.
    const std::string stored_output = (folder / "output_profile_Glossy_Film__3.icc").string();
    const std::string stored_rgb = (folder / "input_rgb_profile_rgb.icc").string();
    EXPECT_EQ(report.imported_profile_paths, (std::vector<std::string>{stored_rgb, stored_output}));
    // The digests sit in the same file as the bytes, so a match shows the data is intact but not
    // who made it.
    EXPECT_FALSE(report.authenticity_verified);
    EXPECT_EQ(report.authenticity_note,
              "Package authenticity was not verified; .qorcolor files are unsigned user-supplied packages.");
    EXPECT_EQ(test::read_file(stored_output), test::as_text(p.output));
    EXPECT_EQ(test::read_file(stored_rgb), test::as_text(p.rgb));
    // The imported job must point at the stored copies; the original path may mean nothing on
    // another machine.
    EXPECT_EQ(job_out.icc.output_profile, stored_output);
    EXPECT_EQ(job_out.icc.input_rgb_profile, stored_rgb);
    EXPECT_TRUE(job_out.icc.enabled);
    EXPECT_EQ(rip_out.channel_curves[2], rip.channel_curves[2]);
  }
}

TEST(ColorConfigPackage, NoProfileConfigured) {
  const fs::path package = export_package(JobSettings{});
  // The section is still written when there is nothing to embed, as an empty object.
  EXPECT_EQ(test::read_json(package)["profiles"], json::object());
  const fs::path store = test::make_temp_dir("store");
  const ImportResult r = import_into(package, store);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.report.imported_profile_paths.empty());
  // Not even the package folder is created when no profile has to be stored.
  EXPECT_TRUE(fs::is_empty(store));
}

// A missing file and a directory give the same message. Each case also checks that no package file
// appeared, so a profile that cannot be read must be noticed before the output is created.
TEST(ColorConfigPackage, ExportFailsWithoutWritingWhenAProfileCannotBeRead) {
  const Profiles p;
  const fs::path dir = test::make_temp_dir("qorcolor");
  const fs::path package = dir / "never.qorcolor";
  struct Case {
    std::string profile;
    std::string error;
  } cases[] = {
      {(p.dir / "gone.icc").string(),
       "Cannot export ICC profile (output_profile): Profile file does not exist: " + (p.dir / "gone.icc").string()},
      {p.dir.string(), "Cannot export ICC profile (output_profile): Profile file does not exist: " + p.dir.string()},
  };
  for (const Case& c : cases) {
    JobSettings job;
    job.icc.output_profile = c.profile;
    std::string error;
    EXPECT_FALSE(export_color_config_package(package.string(), RipSettings{}, job, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(package));
  }
}

TEST(ColorConfigPackage, ProfileReaderSizeLimitIsInclusive) {
  const Profiles p;
  const std::string path = p.put("big.icc", {});
  // Resizing sets the exact length without building that much data in the test.
  fs::resize_file(path, kPackageProfileCap);
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(read_profile_file_for_package(path, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), kPackageProfileCap);
  fs::resize_file(path, kPackageProfileCap + 1);
  // The buffer still holds the bytes of the successful read, so the check below proves that a
  // failure clears it.
  EXPECT_FALSE(read_profile_file_for_package(path, bytes, &error));
  EXPECT_EQ(error, "Profile file is too large: " + path);
  EXPECT_TRUE(bytes.empty());

  const std::string empty = p.put("empty.icc", {});
  // An empty file is a valid read. Since a failure also leaves the buffer empty, callers have to
  // look at the return value.
  EXPECT_TRUE(read_profile_file_for_package(empty, bytes, &error));
  EXPECT_TRUE(bytes.empty());
}

// Expected names keep ASCII letters, digits, dots, hyphens and underscores, turn each other byte
// into an underscore, then lose any leading punctuation. So "../../etc/passwd" becomes
// ".._.._etc_passwd" and then "etc_passwd". A name with nothing left becomes "profile.icc".
TEST(ColorConfigPackage, SanitizedProfileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Glossy Film #3.icc", "Glossy_Film__3.icc"},
      {"\xd0\x9f\xd1\x80\xd0\xbe.icc", "icc"},  // non-ASCII letters only
      {"../../etc/passwd", "etc_passwd"},
      {"..\\..\\x.icc", "x.icc"},
      {"-._", "profile.icc"},
      {"", "profile.icc"},
      {"a-b.c_d", "a-b.c_d"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_profile_file_name(name), expected) << name;
}

// One change to a good package and its expected outcome. The check runs for failures as well as
// successes, and its folder argument need not exist.
struct ImportCase {
  const char* name;
  std::function<void(json&)> edit;
  std::string error;  // empty: the import succeeds
  std::function<void(const ImportResult&, const fs::path& folder)> check = nullptr;
};

TEST(ColorConfigPackage, ImportChecksEntriesAndDocument) {
  const Profiles p;
  const json base = test::read_json(export_package(job_with_profiles(p)));
  // Also used below as a well-formed digest of the wrong bytes, which gets past the format check
  // and reaches the hash comparison.
  const std::string rgb_digest = sha256_hex(test::as_text(p.rgb));
  const std::vector<ImportCase> cases = {
      {"entry without file_name", [](json& d) { d["profiles"]["input_rgb_profile"].erase("file_name"); }, "",
       [](const ImportResult& r, const fs::path& folder) {
         // Without a name the key plus ".icc" stands in, and the key is then added once more as
         // the usual prefix.
         EXPECT_EQ(r.job.icc.input_rgb_profile, (folder / "input_rgb_profile_input_rgb_profile.icc").string());
       }},
      {"file_name that tries to leave the store",
       [](json& d) { d["profiles"]["output_profile"]["file_name"] = "../../../escape.icc"; }, "",
       [](const ImportResult& r, const fs::path& folder) {
         // The dots survive here because the prefix goes on before the clean-up: they are no
         // longer leading characters. With the slashes replaced, the whole text is a single file
         // name.
         EXPECT_EQ(r.job.icc.output_profile, (folder / "output_profile_.._.._.._escape.icc").string());
         EXPECT_TRUE(fs::exists(r.job.icc.output_profile));
       }},
      {"upper-case digest", [&](json& d) {
         std::string upper = rgb_digest;
         // The cast to unsigned char is needed because toupper is undefined for negative values.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         d["profiles"]["input_rgb_profile"]["sha256"] = upper;
       },
       ""},
      {"unknown profile keys ignored", [](json& d) { d["profiles"]["extra_profile"] = 1; }, ""},
      {"profiles not an object", [](json& d) { d["profiles"] = json::array(); }, "",
       [](const ImportResult& r, const fs::path&) { EXPECT_TRUE(r.report.imported_profile_paths.empty()); }},
      {"63 digits", [&](json& d) { d["profiles"]["output_profile"]["sha256"] = rgb_digest.substr(1); },
       "Embedded ICC profile has invalid sha256: output_profile"},
      {"digest not hex", [&](json& d) { d["profiles"]["output_profile"]["sha256"] = std::string(64, 'g'); },
       "Embedded ICC profile has invalid sha256: output_profile"},
      {"digest absent", [](json& d) { d["profiles"]["output_profile"].erase("sha256"); },
       "Embedded ICC profile is missing sha256: output_profile"},
      {"digest a number", [](json& d) { d["profiles"]["output_profile"]["sha256"] = 5; },
       "Embedded ICC profile is missing sha256: output_profile"},
      {"second profile fails its hash", [&](json& d) { d["profiles"]["output_profile"]["sha256"] = rgb_digest; },
       "Embedded ICC profile hash mismatch: output_profile",
       [](const ImportResult&, const fs::path& folder) {
         // Profiles are checked and written one after the other, RGB before output. A later
         // failure does not remove files already stored, though the report lists none of them.
         EXPECT_TRUE(fs::exists(folder / "input_rgb_profile_rgb.icc"));  // the first one stays
       }},
      {"entry not an object", [](json& d) { d["profiles"]["output_profile"] = "x"; },
       "Embedded ICC profile is malformed: output_profile"},
      {"payload absent", [](json& d) { d["profiles"]["output_profile"].erase("bytes_base64"); },
       "Embedded ICC profile is malformed: output_profile"},
      {"file_name not a string", [](json& d) { d["profiles"]["input_rgb_profile"]["file_name"] = 7; },
       "Embedded ICC profile is malformed: input_rgb_profile"},
      {"payload not base64", [](json& d) { d["profiles"]["output_profile"]["bytes_base64"] = "AB=C"; },
       "Cannot decode embedded ICC profile output_profile: Invalid base64 payload."},
      {"linearization type", [](json& d) { d["type"] = "tavo_qor_rip_linearization"; }, "Wrong package type."},
      {"schema 1e300", [](json& d) { d["schema_version"] = 1e300; }, "Unsupported package schema version."},
      {"no job_settings", [](json& d) { d.erase("job_settings"); },
       "Color config package is missing required sections."},
      {"no linearization", [](json& d) { d.erase("linearization"); },
       "Color config package is missing required sections."},
      {"bad channel", [](json& d) { d["linearization"]["channels"]["K"]["gamma"] = "x"; },
       "Invalid channel K: Channel gamma is not numeric."},
      {"job settings block an array keeps the fallback job", [](json& d) { d["job_settings"] = json::array(); }, "",
       [](const ImportResult& r, const fs::path& folder) {
         // The width is the fallback's default, not the 1.5 marker, so the import did write the
         // job. The stored profile path is then set on top of that fallback.
         EXPECT_EQ(r.job.sheet_width_in, JobSettings{}.sheet_width_in);
         EXPECT_EQ(r.job.icc.output_profile, (folder / "output_profile_Glossy_Film__3.icc").string());
       }},
  };
  const fs::path dir = test::make_temp_dir("qorcolor");
  // Each case runs in its own lambda because a failed ASSERT returns from the enclosing function;
  // this way it ends one case and the rest still run.
  for (const ImportCase& c : cases) [&] {
    SCOPED_TRACE(c.name);
    json doc = base;
    c.edit(doc);
    const fs::path package = dir / "case.qorcolor";
    test::write_json(package, doc);
    // A fresh store per case, so files left by an earlier case cannot satisfy a check.
    const fs::path store = test::make_temp_dir("store");
    // The hash is taken from the file on disk because the folder name depends on its exact bytes.
    const fs::path folder = store / sha256_hex(test::read_file(package)).substr(0, 16);
    const ImportResult r = import_into(package, store);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << r.error;
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
      // A failed import must leave both settings objects as they were, even if the error came
      // after a profile had been stored.
      EXPECT_EQ(r.rip.ui_language, "untouched");
      EXPECT_EQ(r.job.sheet_width_in, 1.5f);
      EXPECT_TRUE(r.report.imported_profile_paths.empty());
      EXPECT_EQ(r.report.authenticity_note, kPackageAuthenticityNote);
    }
    if (c.check) c.check(r, folder);
  }();
}

TEST(ColorConfigPackage, ImportFileFailures) {
  const fs::path dir = test::make_temp_dir("qorcolor");
  const fs::path store = test::make_temp_dir("store");
  EXPECT_EQ(import_into(dir / "absent.qorcolor", store).error, "Color config file does not exist.");

  const fs::path text = dir / "text.qorcolor";
  test::write_file(text, "ICC profiles, honestly");
  EXPECT_EQ(import_into(text, store).error, "Cannot parse color config JSON.");

  const fs::path big = dir / "big.qorcolor";
  test::write_file(big, "");
  // One byte over the cap of 96 * 1024 * 1024 = 100663296. The content is not JSON either, so
  // getting the size message shows that the size is checked before parsing.
  fs::resize_file(big, kColorConfigPackageCap + 1);
  EXPECT_EQ(import_into(big, store).error, "File exceeds size cap (100663297 bytes > 100663296): " + big.string());
}

}  // namespace
}  // namespace qor
