#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "color/drop_map.h"
#include "rip/stream/print_file_format.h"
#include "rip/stream/internal/print_file_space.h"
#include "rip/stream/internal/sequential_file_appender.h"
#include "settings/job_settings.h"
#include "settings/output_channels.h"
#include "settings/print_modes.h"

namespace qor {

struct HosonWriterStats {
  std::uint64_t rows_written = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t pack_ns = 0;
  std::uint64_t write_ns = 0;
};

// Writes screened DropMaps as one print file: the caller opens a stream for a
// sheet of known device size, hands it strips from the bottom of the sheet
// upwards and ends it. The file grows under a temporary name beside the target
// and replaces it only once it is complete, flushed and validated.
class HosonWriter {
 public:
  // Device setup, set by the owner before the first write.
  PrinterTarget target{};
  PrintMode print_mode;
  std::vector<OutputChannelCode> channel_map;
  // true: slot i takes DropMap i; false: DropMaps are chosen by channel code.
  bool explicit_channel_map = false;
  // true: the body goes to the device past the page cache where the file
  // system allows it; false: through the page cache only. Same bytes.
  bool direct_writes = true;

  HosonWriter();
  ~HosonWriter();
  HosonWriter(const HosonWriter&) = delete;
  HosonWriter& operator=(const HosonWriter&) = delete;

  void begin_stream_write(const std::string& target_path, std::uint32_t width, std::uint32_t height);
  // Header and body bytes of the file a stream of this size writes, with the
  // writer's current setup; the layout's overflow errors can fail here.
  std::uint64_t planned_file_bytes(std::uint32_t width, std::uint32_t height) const;
  // What begin_stream_write does before it creates anything: clears away the
  // temporary files of the target left by writers that died, then refuses a
  // file that does not fit in the folder's free space (less what the streams
  // open in this process still hold reserved; begin_stream_write reserves its
  // own share until the stream ends). Callers may run it early, before they
  // spend time producing the rows.
  void prepare_output(const std::string& target_path, std::uint32_t width, std::uint32_t height) const;
  // Rows y0 .. y0 + rows - 1 of the sheet; DropMap 0 gives width and rows.
  void write_dropmaps_strip(const std::vector<DropMap>& maps, std::uint32_t y0);
  void end_stream_write();
  // For producers that pack strips in the file's own layout: which of
  // map_count DropMaps (all holding data) each slot of the open stream takes,
  // -1 for a slot of zeros.
  std::vector<int> stream_slot_sources(std::size_t map_count) const;
  // The same as write_dropmaps_strip for a strip packed by its producer:
  // rows row cycles of cycle_len() bytes, the strip's bottom row first, made
  // from map_count DropMaps of the given width. pack_ns is the producer's
  // packing time, counted in the stats.
  void write_packed_strip(const std::uint8_t* cycles, std::uint32_t width, std::uint32_t rows, std::uint32_t y0,
                          std::size_t map_count, std::uint64_t pack_ns);
  // A whole sheet in one call.
  void write_dropmaps(const std::vector<DropMap>& maps, const std::string& target_path);
  // Closes and deletes the temporary file; never fails.
  void abort_stream() noexcept;

  // Throws std::runtime_error when the file's header or size disagrees with
  // the open stream.
  void validate_print_file(const std::string& path, const std::string& label) const;

  void set_profiling(bool on) { profiling_ = on; }
  void reset_stats();
  HosonWriterStats stats() const;

  static PrintFileLayout layout_for_board(const PrinterTarget& target, const PrintMode& mode,
                                          std::uint64_t requested_slots);

  bool is_open() const { return open_; }
  std::uint32_t stride() const { return stride_; }
  std::uint32_t cycle_len() const { return cycle_len_; }
  std::uint32_t slot_count() const { return slot_count_; }
  std::uint32_t header_bytes() const { return header_bytes_; }
  // Threads used to pack the most recent strip.
  std::uint32_t last_pack_threads() const { return last_pack_threads_; }

 private:
  void write_header();
  void pack_rows_worker(const std::vector<DropMap>& maps, const std::vector<int>& slots,
                        bool all_mapped, bool distinct, std::uint32_t rows, std::uint32_t first,
                        std::uint32_t end, std::uint8_t* buffer, std::uint64_t* pack_ns) const;
  std::uint8_t* strip_buffer(std::size_t bytes);
  void release_strip_buffer() noexcept;
  void add_stats(std::uint64_t rows, std::uint64_t bytes, std::uint64_t pack_ns,
                 std::uint64_t write_ns);

  int fd_ = -1;
  SequentialFileAppender out_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t cycle_len_ = 0;
  std::uint32_t slot_count_ = 0;
  std::uint32_t header_bytes_ = 0;
  std::int64_t next_row_ = -1;
  bool open_ = false;
  std::string target_path_;
  std::string temp_path_;
  // The open stream's share of the free space, held until it ends.
  PrintFileSpaceReservation space_;
  bool profiling_ = false;
  std::uint32_t last_pack_threads_ = 0;
  std::unique_ptr<std::uint8_t[]> strip_buffer_;
  std::size_t strip_buffer_bytes_ = 0;
  HosonWriterStats stats_;
  mutable std::mutex stats_mutex_;
};

// Takes a job's printer target into the writer and re-resolves its print mode
// and channel map for it.
void apply_printer_target(HosonWriter& writer, const JobSettings& job);

}  // namespace qor
