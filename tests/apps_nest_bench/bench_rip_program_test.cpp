// zelvo_nest_bench end to end: small designs nested, ripped by the engine and
// checked by the print-file validator.
#include "bench_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Accepts the key followed by at least one character, all from the set a printed floating-point
// number uses. "bench_elapsed_s=1.25e-05" passes, while the bare key or a trailing unit such as
// "2.5 s" fails.
bool is_elapsed_line(const std::string& line) {
  const std::string key = "bench_elapsed_s=";
  if (line.rfind(key, 0) != 0 || line.size() == key.size()) return false;
  return line.find_first_not_of("0123456789.e+-", key.size()) == std::string::npos;
}

std::vector<std::string> lines_with_prefix(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : split_lines(text)) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

// Small 300 dpi designs on a narrow sheet keep each RIP quick.
fs::path small_designs(int count) {
  const fs::path dir = make_temp_dir("designs");
  // 150 x 120 pixels at 300 dpi come to 0.5 x 0.4 inches, the size that the sheet widths and
  // lengths of the cases rely on.
  for (int i = 0; i < count; ++i) write_bench_png(dir / ("d" + std::to_string(i) + ".png"), 150, 120, 300.0);
  return dir;
}

void expect_valid_print_files(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    const ChildRun check = run_program("zelvo_validate_print_file", {p});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // rfind with start position 0 can match only at the beginning, so the validator's report has
    // to open with "valid " and this very path.
    EXPECT_EQ(check.out.rfind("valid " + p, 0), 0u) << check.out;
  }
}

// One run: the extra options, the output base handed to the program, and the file names expected
// in the output folder, in report order.
struct Case {
  std::vector<std::string> options;
  std::string base_name;
  std::vector<std::string> files;
};

TEST(BenchRipProgram, PrintFilesNamedAfterTheBase) {
  const fs::path designs = small_designs(2);
  const std::vector<Case> cases = {
      {{}, "run", {"run.prt"}},
      {{}, "run.PRT", {"run.prt"}},
      {{}, "run.old", {"run.old.prt"}},
      {{"--head", "i1600"}, "run", {"run.prn"}},
      // Each design is 0.5 x 0.4 inches; a 0.8 x 0.5 inch sheet holds one.
      {{"--max-length", "0.5", "--sheet-width", "0.8"}, "run", {"run_S1.prt", "run_S2.prt"}},
  };
  // The lambda confines a failed ASSERT to its own case: it returns from the lambda and the loop
  // goes on.
  for (const Case& c : cases) [&] {
    const fs::path out_dir = make_temp_dir("out");
    std::vector<std::string> args = {designs.string(), (out_dir / c.base_name).string(), "--sheet-width", "1.5",
                                     "--gap", "0.1"};
    // Case options follow the defaults, so the last case passes --sheet-width twice and expects
    // 0.8 to win. At 1.5 inches two designs fit side by side (0.5 + 0.1 + 0.5 = 1.1); at 0.8 they
    // need two sheets.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildRun run = run_program("zelvo_nest_bench", args);
    ASSERT_EQ(run.exit_code, 0) << c.base_name << "\n" << run.err << run.out;
    EXPECT_EQ(run.err, "");

    std::vector<std::string> expected_outputs;
    std::vector<std::string> expected_lines;
    for (const std::string& f : c.files) {
      expected_outputs.push_back((out_dir / f).string());
      expected_lines.push_back("Output: " + (out_dir / f).string());
    }
    EXPECT_EQ(lines_with_prefix(run.out, "Output: "), expected_lines);
    EXPECT_EQ(lines_with_prefix(run.out, "outputs="),
              std::vector<std::string>{"outputs=" + std::to_string(c.files.size())});
    std::vector<std::string> output_lines;
    for (const std::string& p : expected_outputs) output_lines.push_back("output \"" + p + "\"");
    // The opening quote in the prefix keeps the "outputs=" line out of this list, and the
    // lower-case o keeps out the "Output: " lines.
    EXPECT_EQ(lines_with_prefix(run.out, "output \""), output_lines);
    EXPECT_EQ(lines_with_prefix(run.out, "sheet ").size(), c.files.size());

    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(is_elapsed_line(lines.back())) << lines.back();
    // The outputs and timing lines close the report, after everything the RIP said.
    ASSERT_GE(lines.size(), c.files.size() + 2);
    // With two files this is index size - 4: the count line, two more lines, then the elapsed
    // time. The size check above keeps the unsigned subtraction from wrapping.
    EXPECT_EQ(lines[lines.size() - c.files.size() - 2], "outputs=" + std::to_string(c.files.size()));
    expect_valid_print_files(expected_outputs);
    // Beside the print files only the base's record of its set.
    std::size_t files_in_dir = 0;
    for (const auto& e : fs::directory_iterator(out_dir)) {
      const std::string name = e.path().filename().string();
      // The bool adds 0 or 1. Only a name with both the leading dot and the .qor_set extension is
      // passed over.
      files_in_dir += !(name.front() == '.' && e.path().extension() == ".qor_set");
    }
    EXPECT_EQ(files_in_dir, c.files.size()) << "no stray files beside the print files";
  }();
}

}  // namespace
}  // namespace qor::test
