#pragma once

// The kind of a preparation row: one type, and the one place its texts are
// written and read. The row carries the text ("file", "nest", "nest_file"):
// the window's list items and the saved workspace session keep it as it is;
// code that decides on a kind reads it back with parse_preparation_row_kind
// instead of comparing texts. The values are the window's kind codes (the
// codes of the per-row state the command layer asks for).

#include <cstdint>
#include <string_view>

namespace qor::qtui {

enum class PreparationRowKind : std::int32_t {
  other = 0,  // empty, or a text that is no row kind
  file = 1,
  nest_file = 2,  // a file inside a nest
  nest = 3,
};

// The kind a row text stands for; `other` for any text that is not exactly one of the three.
constexpr PreparationRowKind parse_preparation_row_kind(std::string_view text) noexcept {
  if (text == "file") return PreparationRowKind::file;
  if (text == "nest") return PreparationRowKind::nest;
  if (text == "nest_file") return PreparationRowKind::nest_file;
  return PreparationRowKind::other;
}

// The row text of a kind; empty for `other`.
constexpr std::string_view preparation_row_kind_text(PreparationRowKind kind) noexcept {
  switch (kind) {
    case PreparationRowKind::file:
      return "file";
    case PreparationRowKind::nest:
      return "nest";
    case PreparationRowKind::nest_file:
      return "nest_file";
    case PreparationRowKind::other:
      break;
  }
  return {};
}

// A file or a nest file: a row with a source file of its own, which takes the per-file actions.
constexpr bool is_file_backed(PreparationRowKind kind) noexcept {
  return kind == PreparationRowKind::file || kind == PreparationRowKind::nest_file;
}

// A file or a nest: a row the RIP takes as a job of its own (a nest file goes with its nest).
constexpr bool is_rip_job_kind(PreparationRowKind kind) noexcept {
  return kind == PreparationRowKind::file || kind == PreparationRowKind::nest;
}

// A nest or a nest file: a row of the nests' part of the list.
constexpr bool is_nest_part(PreparationRowKind kind) noexcept {
  return kind == PreparationRowKind::nest || kind == PreparationRowKind::nest_file;
}

}  // namespace qor::qtui
