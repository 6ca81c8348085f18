#pragma once

// JSON documents on disk: read whole under a byte cap, parsed without
// exceptions, and written back atomically (sorted keys, no trailing newline).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qor {

// Reads the whole file into `out`. A missing file (or one whose status cannot
// be read) sets `missing` and returns false with an empty error. `cap` 0 means
// no cap. Never throws.
bool read_file_capped(const std::string& path, std::uint64_t cap, std::string& out,
                      std::string* error = nullptr, bool* missing = nullptr);

// read_file_capped, then a parse without exceptions and without comments.
// Any root type is accepted. `out` is null on failure.
bool read_json_file(const std::string& path, std::uint64_t cap, nlohmann::json& out,
                    std::string* error = nullptr, bool* missing = nullptr);

// Dumps `value` with `indent` spaces, raw UTF-8, strict about invalid UTF-8,
// no newline at the end, and writes it through atomic_write_file (parent
// folders created, folder flushed). Never throws; a failure logs one line.
bool write_json_file_atomic(const std::string& path, const nlohmann::json& value, int indent,
                            std::string* error = nullptr);

bool write_text_file_atomic(const std::string& path, const std::string& text,
                            std::string* error = nullptr);

// A file as it was before a save over it, so that a change of several files
// that fails halfway can put the earlier ones back.
struct FileBefore {
  std::string path;
  bool existed = false;                // something was at the path
  std::optional<std::string> bytes;    // its bytes, when it was a file that could be read
};

FileBefore remember_file(const std::string& path);

// Writes the remembered bytes back atomically, or removes the file when there
// was none. What was there but could not be read is left as it is and the
// call returns false, naming the path in `error`.
bool put_back_file(const FileBefore& before, std::string* error = nullptr);

// "JsonFileIo <operation> failed: <failure>" at warn in the diagnostics category.
void log_json_file_io_failure(const std::string& operation, const std::string& failure);

// For network documents: the body must fit `max_bytes` and be a JSON object.
bool parse_json_object_body(const std::string& body, std::size_t max_bytes, nlohmann::json& out,
                            std::string* error = nullptr);

bool check_field_length(const std::string& value, std::size_t max_bytes,
                        const std::string& field_name, std::string* error = nullptr);

}  // namespace qor
