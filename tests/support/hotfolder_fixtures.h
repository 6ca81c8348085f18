#pragma once

// Files for the hot-folder tests: written with given bytes and given
// modification times, and a bounded wait on a condition.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::test {

// Writes (replaces) the file; throws std::runtime_error on failure.
void write_text_file(const std::string& path, const std::string& bytes);
void append_text_file(const std::string& path, const std::string& bytes);
std::string read_whole_file(const std::string& path);

// Sets both file times; throws std::runtime_error on failure.
void set_file_mtime(const std::string& path, std::int64_t seconds, long nanoseconds = 0);

// Polls `condition` every few milliseconds until it holds or `limit` passes;
// returns its last answer.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace qor::test
