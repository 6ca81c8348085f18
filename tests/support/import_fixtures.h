#pragma once

// Sources as an operator imports them: a folder of small PNG designs, a
// multi-page PDF and ZIP archives of named entries.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// A 2 x 2 opaque PNG of one colour at `path` (parent folders made).
void write_design_png(const std::filesystem::path& path, std::uint32_t rgb = 0x3366CC);

// "B.png", "a.png" and "sub/c.png" in `folder`; answers the three paths in byte order.
std::vector<std::string> write_design_folder(const std::filesystem::path& folder);

// A PDF of `pages` empty pages; answers the path.
std::string write_pdf_pages(const std::filesystem::path& path, int pages);

// A ZIP archive of {entry name, content} pairs; answers the path.
std::string write_named_zip(const std::filesystem::path& path,
                            const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace qor::test
