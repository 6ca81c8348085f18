#pragma once

#include <cstdint>

namespace qor {

// How the print-file writer spreads the packing of one strip over threads,
// read from QOR_RIP_PARALLEL_WRITER_ROWS at each strip.
enum class WriterRowsMode { automatic, off, force };

WriterRowsMode writer_parallel_rows_mode();

// The most packing threads a strip may use: QOR_RIP_WRITER_THREADS (capped at
// 32) when it holds a positive number, else the hardware threads (at least 2)
// capped at 12.
std::uint32_t writer_pack_thread_limit();

// Packing threads for a strip of rows x cycle_len bytes under the current
// environment; 1 means the calling thread packs alone.
std::uint32_t plan_writer_pack_threads(std::uint64_t rows, std::uint32_t cycle_len);

}  // namespace qor
