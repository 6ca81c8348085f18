#pragma once

// The standalone driver every fuzz target links in the normal build: it runs
// the target's seeds, the committed crash inputs of fuzz/regressions/<format>/
// and then a fixed, seeded number of mutations of them, so a run is bounded
// and repeatable. A target defines LLVMFuzzerTestOneInput and fuzz_seeds().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace qor::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Defined by each target: its seed inputs, made in code. `scratch` is an empty
// folder the builders may write files into.
std::vector<Bytes> fuzz_seeds(const std::filesystem::path& scratch);

// Makes the private scratch folder (mkdtemp, mode 0700, removed at exit),
// points the configuration, cache and log folders into it and silences the
// logger. Throws std::runtime_error when the folder cannot be made.
void prepare_fuzz_process();

// The scratch folder.
const std::filesystem::path& scratch_dir();

// Writes `data` to scratch_dir()/name and returns the path.
std::string write_scratch_file(const std::string& name, const std::uint8_t* data, std::size_t size);

Bytes read_file_bytes(const std::filesystem::path& path);

// Largest image (in pixels) a target decodes whole: a tiny file may claim a
// huge size that the readers accept within their caps, and decoding those
// would only measure memory, not find faults.
inline constexpr std::uint64_t kMaxDecodePixels = 1u << 20;

}  // namespace qor::fuzz
