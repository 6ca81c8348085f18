/*
 * Packs DropMap rows into one block per device slot and streams them, bottom image row first, into
 * a temporary file that replaces the target only once complete. begin_stream_write fixes the
 * geometry and writes the header; strips then come in through write_dropmaps_strip or
 * write_packed_strip, which share the descending cursor next_row_; end_stream_write accepts the
 * stream only when that cursor has reached -1. write_dropmaps runs the whole sequence for a single
 * sheet. abort_stream drops an unfinished stream and its temporary file, and the destructor calls
 * it too.
 */
#include "rip/stream/internal/hoson_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/logger.h"
#include "core/signal_stack.h"
#include "core/text_encoding.h"
#include "platform/file_ops.h"
#include "rip/stream/internal/pack_row_2bpp.h"
#include "rip/stream/internal/print_file_space.h"
#include "rip/stream/internal/sequential_file_appender.h"
#include "rip/stream/internal/writer_pack_threads.h"

namespace qor {

namespace {

constexpr int kTempAttempts = 100;
// Codes from this value up print nothing, whether or not the map is explicit.
constexpr std::int32_t kOffCode = 20;

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The system's own words for an error number ("No space left on device").
std::string system_reason(int err) { return std::system_category().message(err); }

// Creates the temporary file exclusively; returns the descriptor, or -1 with
// `why` saying what the last attempt met.
int open_temp_output(const std::string& target_path, std::string& temp_path, std::string& why) {
  // This reason stands if every candidate name is skipped before an open is tried.
  why = "the path is not valid UTF-8";
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp_path = print_file_temp_path(target_path, static_cast<std::uint64_t>(attempt));
    // Paths are UTF-8 bytes here; a name that is not valid UTF-8 is skipped.
    if (temp_path.empty() || !is_valid_utf8(temp_path)) continue;
    // O_EXCL makes the open fail when the name already exists, so another file is never truncated;
    // the next attempt asks for a name with a different number.
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    why = system_reason(errno);
  }
  // Cleared so that a later abort_stream does not unlink a file this writer did not create.
  temp_path.clear();
  return -1;
}

std::vector<std::int32_t> channel_codes(const std::vector<OutputChannelCode>& map) {
  std::vector<std::int32_t> out;
  out.reserve(map.size());
  for (const auto c : map) out.push_back(static_cast<std::int32_t>(c));
  return out;
}

// Drops only the trailing Off slots: codes 0, 1, 20, 3, 20, 20 give 4, because an Off slot in the
// middle must keep its position.
std::uint64_t requested_slot_count(const std::vector<std::int32_t>& codes) {
  std::uint64_t n = codes.size();
  while (n > 0 && codes[n - 1] == kOffCode) --n;
  return n;
}

// Which of map_count DropMaps hold pixel data.
using MapHasData = std::function<bool(std::size_t)>;

// The returned function refers to maps, so it must not outlive them. An index past the end counts
// as having no data.
MapHasData maps_with_data(const std::vector<DropMap>& maps) {
  return [&maps](std::size_t i) { return i < maps.size() && !maps[i].bytes.empty(); };
}

// Code n normally selects DropMap n. Code 4 falls back to map 5 when map 4 is empty; if both are
// empty it can still return 4, and build_slot_table then rejects that through has_data.
int dropmap_index_for_channel_code(std::int32_t code, std::size_t map_count, const MapHasData& has_data) {
  if (code < 0 || code >= kOffCode) return -1;
  if (code == 4) {
    if (has_data(4)) return 4;
    if (has_data(5)) return 5;
  }
  return static_cast<std::size_t>(code) < map_count ? code : -1;
}

// One DropMap index per slot, -1 for a slot that prints nothing.
std::vector<int> build_slot_table(const std::vector<std::int32_t>& codes, bool explicit_map,
                                  std::uint32_t slot_count, std::size_t map_count, const MapHasData& has_data) {
  // Slots beyond the end of codes keep -1.
  std::vector<int> slots(slot_count, -1);
  for (std::uint32_t i = 0; i < slot_count && i < codes.size(); ++i) {
    const std::int32_t code = codes[i];
    int index = -1;
    // With an explicit map the code only says whether the slot is off, and the slot number picks
    // the DropMap. Slot 2 with code 0 takes map 2 here, but map 0 in the other branch.
    if (explicit_map) {
      if (code < kOffCode) index = static_cast<int>(i);
    } else {
      index = dropmap_index_for_channel_code(code, map_count, has_data);
    }
    if (index >= 0 && has_data(static_cast<std::size_t>(index))) slots[i] = index;
  }
  return slots;
}

}  // namespace

HosonWriter::HosonWriter()
    : target{},
      print_mode(default_i3200_print_mode()),
      channel_map(default_output_channel_map(PrinterTarget{})) {}

// An open stream that is dropped without end_stream_write leaves the target as it was and removes
// its temporary file.
HosonWriter::~HosonWriter() { abort_stream(); }

// Shared by begin_stream_write and planned_file_bytes, so the size reserved and the header written
// follow from the same layout.
PrintFileLayout HosonWriter::layout_for_board(const PrinterTarget& target, const PrintMode& mode,
                                              std::uint64_t requested_slots) {
  return make_print_file_layout(static_cast<std::int32_t>(target.device_board),
                                static_cast<std::int32_t>(target.print_head),
                                static_cast<std::uint32_t>(mode.passes), requested_slots);
}

// Opens a stream of height rows. The codes, mode and layout are worked out in locals before any
// member changes, so an error there leaves the writer's geometry untouched. The target, print mode
// and channel map should not change until the stream ends, since strips read the map again while
// the slot count stays fixed.
void HosonWriter::begin_stream_write(const std::string& target_path, std::uint32_t width,
                                     std::uint32_t height) {
  if (open_) throw std::runtime_error("HosonWriter::begin_stream_write: stream is already open");
  if (width == 0 || height == 0) {
    throw std::invalid_argument("HosonWriter::begin_stream_write: invalid device size");
  }
  const auto codes = channel_codes(effective_output_channel_map(target, channel_map));
  const PrintMode mode = resolve_print_mode(target, print_mode);
  const PrintFileLayout layout = layout_for_board(target, mode, requested_slot_count(codes));
  const std::uint32_t stride = print_file_stride(layout, width);
  const std::uint32_t cycle = print_file_cycle_len(stride, layout.slot_count);
  width_ = width;
  height_ = height;
  stride_ = stride;
  slot_count_ = layout.slot_count;
  cycle_len_ = cycle;
  header_bytes_ = layout.header_bytes;
  // Leftover temporaries go before the reservation, as they would otherwise still take up disk
  // space.
  remove_stale_print_file_temps(target_path);
  space_ = reserve_print_file_space(target_path, planned_file_bytes(width, height));

  std::string why;
  fd_ = open_temp_output(target_path, temp_path_, why);
  if (fd_ >= 0) space_.track(temp_path_);
  // The try block has not been entered yet, so the reservation is given back by hand.
  if (fd_ < 0) {
    space_.release();
    throw std::runtime_error("HosonWriter::begin_stream_write: cannot open output file: " + target_path + ": " +
                             why);
  }
  // From here on a temporary file exists, so a failure must go through abort_stream to close and
  // unlink it.
  try {
    const auto header = encode_print_file_header(
        layout, static_cast<std::uint32_t>(mode.x_dpi), static_cast<std::uint32_t>(mode.y_dpi),
        static_cast<std::uint32_t>(mode.passes), width_, height_, stride_);
    out_.start(fd_, temp_path_.c_str(), direct_writes);
    out_.append(header.data(), header.size(), "header field");
  } catch (...) {
    abort_stream();
    throw;
  }
  // The cursor names the lowest image row still to be written and is signed so that it can end at
  // -1. A height of 1000 starts it at 999.
  next_row_ = static_cast<std::int64_t>(height) - 1;
  target_path_ = target_path;
  // Set last, so a begin that fails leaves the stream closed.
  open_ = true;
}

std::uint64_t HosonWriter::planned_file_bytes(std::uint32_t width, std::uint32_t height) const {
  const auto codes = channel_codes(effective_output_channel_map(target, channel_map));
  const PrintFileLayout layout =
      layout_for_board(target, resolve_print_mode(target, print_mode), requested_slot_count(codes));
  const std::uint64_t cycle = print_file_cycle_len(print_file_stride(layout, width), layout.slot_count);
  // A body past 64 bits fits nowhere; the largest count says so.
  if (cycle != 0 && height > (UINT64_MAX - layout.header_bytes) / cycle) return UINT64_MAX;
  // The product is 64-bit and cannot wrap after the check above. A cycle of 4000 bytes and 1000
  // rows add 4,000,000 bytes to the header.
  return layout.header_bytes + cycle * height;
}

// Checks for room using the same size that begin_stream_write will reserve, without opening a
// stream or creating the output.
void HosonWriter::prepare_output(const std::string& target_path, std::uint32_t width,
                                 std::uint32_t height) const {
  remove_stale_print_file_temps(target_path);
  check_print_file_fits(target_path, planned_file_bytes(width, height));
}

// Fills output rows first up to, but not including, end. Workers get ranges that do not overlap
// and keep their own caches, so they share the buffer without locks.
void HosonWriter::pack_rows_worker(const std::vector<DropMap>& maps, const std::vector<int>& slots,
                                   bool all_mapped, bool distinct, std::uint32_t rows,
                                   std::uint32_t first, std::uint32_t end, std::uint8_t* buffer,
                                   std::uint64_t* pack_ns) const {
  const std::size_t stride = stride_;
  const std::size_t width = width_;
  // Slots that share a DropMap pack its row once and copy the bytes.
  std::vector<std::uint8_t> cache;
  std::vector<std::uint32_t> cached_row;
  if (!distinct) {
    cache.resize(maps.size() * stride);
    // No row index can equal UINT32_MAX, so each map counts as not yet packed.
    cached_row.assign(maps.size(), UINT32_MAX);
  }
  // Summed locally and stored once at the end, so threads do not keep writing to neighbouring
  // elements of the shared vector.
  std::uint64_t spent = 0;
  for (std::uint32_t r = first; r < end; ++r) {
    // For a strip of 300 rows, output row 0 takes source row 299 and output row 299 takes source
    // row 0.
    const std::uint32_t src_row = rows - 1 - r;  // each strip is stored bottom row first
    std::uint8_t* out = buffer + static_cast<std::size_t>(r) * cycle_len_;
    // Unmapped slots are skipped below, and the reused buffer would otherwise show bytes of an
    // earlier strip in them.
    if (!all_mapped) std::memset(out, 0, cycle_len_);
    for (std::size_t s = 0; s < slots.size(); ++s) {
      const int index = slots[s];
      if (index < 0) continue;
      const std::uint64_t t0 = profiling_ ? steady_ns() : 0;
      // DropMaps hold one byte per pixel, which the size check in write_dropmaps_strip has
      // confirmed.
      const std::uint8_t* codes = maps[static_cast<std::size_t>(index)].bytes.data() + src_row * width;
      std::uint8_t* block = out + s * stride;
      if (distinct) {
        pack_row_2bpp(codes, block, width_, stride_);
      } else {
        std::uint8_t* packed = cache.data() + static_cast<std::size_t>(index) * stride;
        // If three slots share a map, its row is packed for the first slot and copied to all
        // three.
        if (cached_row[static_cast<std::size_t>(index)] != r) {
          pack_row_2bpp(codes, packed, width_, stride_);
          cached_row[static_cast<std::size_t>(index)] = r;
        }
        std::memcpy(block, packed, stride);
      }
      if (profiling_) spent += steady_ns() - t0;
    }
  }
  *pack_ns = spent;
}

// Packs and appends one strip whose top image row is y0. Strips must arrive from the bottom of the
// sheet upwards. Once the stream is known to be open, any exception aborts it, so the caller
// cannot retry the strip and has to begin again.
void HosonWriter::write_dropmaps_strip(const std::vector<DropMap>& maps, std::uint32_t y0) {
  if (!open_ || fd_ < 0) throw std::runtime_error("HosonWriter::write_dropmaps_strip: stream is not open");
  try {
    // A strip of no rows holds no pixel data; it is a no-op rather than a
    // reason to throw the whole stream away.
    if (maps.size() >= 4 && maps[0].height == 0 && maps[0].width == width_) return;
    if (maps.size() < 4 || maps[0].bytes.empty()) {
      throw std::invalid_argument(
          "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)");
    }
    if (maps[0].width != width_) throw std::runtime_error("HosonWriter::write_dropmaps_strip: width mismatch");
    const std::uint32_t rows = maps[0].height;
    if (rows == 0) return;
    // Written as a subtraction because y0 + rows could wrap at 32 bits.
    if (y0 >= height_ || rows > height_ - y0) {
      throw std::runtime_error("HosonWriter::write_dropmaps_strip: strip is out of device bounds");
    }
    for (const auto& m : maps) {
      // Maps after the first may be empty; the slots that use them print nothing.
      if (m.bytes.empty()) continue;
      // A map whose buffer disagrees with its own size would be read past its end.
      if (m.width != maps[0].width || m.height != rows ||
          m.bytes.size() != static_cast<std::size_t>(m.width) * m.height) {
        throw std::runtime_error("HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes");
      }
    }
    // The strip's bottom row must be the next one due. With the cursor at 999, y0 700 and 300 rows
    // fit, as 700 + 300 - 1 = 999, and the cursor moves to 699.
    if (static_cast<std::int64_t>(y0) + rows - 1 != next_row_) {
      throw std::runtime_error(
          "HosonWriter::write_dropmaps_strip: strips must be written in descending image-row order");
    }

    // Rebuilt for every strip, because the set of maps that hold data can differ between strips.
    const auto codes = channel_codes(effective_output_channel_map(target, channel_map));
    const std::vector<int> slots =
        build_slot_table(codes, explicit_channel_map, slot_count_, maps.size(), maps_with_data(maps));
    const bool all_mapped = std::none_of(slots.begin(), slots.end(), [](int s) { return s < 0; });
    // True only if every slot is mapped and no two share a map, which lets workers pack straight
    // into the output. A partly mapped table takes the cached route even if its maps differ.
    bool distinct = all_mapped;
    for (std::size_t i = 0; distinct && i < slots.size(); ++i) {
      for (std::size_t j = i + 1; j < slots.size(); ++j) {
        if (slots[i] == slots[j]) { distinct = false; break; }
      }
    }

    const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * cycle_len_;
    std::uint8_t* buffer = strip_buffer(static_cast<std::size_t>(bytes));

    // Capped at the row count so that no thread gets an empty range.
    const std::uint32_t threads = std::min(plan_writer_pack_threads(rows, cycle_len_), rows);
    last_pack_threads_ = threads;
    std::vector<std::uint64_t> spent(threads, 0);
    if (threads <= 1) {
      pack_rows_worker(maps, slots, all_mapped, distinct, rows, 0, rows, buffer, &spent[0]);
    } else {
      std::vector<std::exception_ptr> errors(threads);
      std::vector<std::thread> workers;
      workers.reserve(threads - 1);
      // Neighbouring ranges meet exactly: 10 rows on 4 threads split at 0, 2, 5, 7 and 10. The
      // product is taken in 64 bits so that it cannot wrap.
      auto range = [&](std::uint32_t k) {
        const auto first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(k) * rows / threads);
        const auto end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(k + 1) * rows / threads);
        // An exception leaving a thread function would terminate the process, so it is stored and
        // rethrown after the joins.
        try {
          pack_rows_worker(maps, slots, all_mapped, distinct, rows, first, end, buffer, &spent[k]);
        } catch (...) {
          errors[k] = std::current_exception();
        }
      };
      std::uint32_t started = 1;
      for (; started < threads; ++started) {
        try {
          // Takes started by value because the loop goes on changing it. An alternate signal stack
          // belongs to one thread, so each worker sets up its own.
          workers.emplace_back([&range, started] {
            ensure_alternate_signal_stack();
            range(started);
          });
        } catch (const std::system_error&) {
          break;  // out of threads: the calling thread packs what is left
        }
      }
      range(0);
      // If thread creation stopped at started = 2 of 4, ranges 2 and 3 are packed here.
      for (std::uint32_t k = started; k < threads; ++k) range(k);
      // Joined before any rethrow: the workers use locals of this block, and destroying a joinable
      // thread terminates the process.
      for (auto& w : workers) w.join();
      for (const auto& e : errors) {
        if (e) std::rethrow_exception(e);
      }
    }
    // Adds up the time of all threads, so it can exceed the elapsed time.
    std::uint64_t pack_total = 0;
    for (auto v : spent) pack_total += v;

    const std::uint64_t t0 = profiling_ ? steady_ns() : 0;
    out_.append(buffer, bytes, "strip row cycles");
    const std::uint64_t write_ns = profiling_ ? steady_ns() - t0 : 0;
    if (profiling_) add_stats(rows, bytes, pack_total, write_ns);
    next_row_ -= rows;
  } catch (...) {
    abort_stream();
    throw;
  }
}

// Gives an outside packer the slot table for write_packed_strip. Only a count is known here, so
// every map below map_count is taken to hold data. Needs begin_stream_write first, which sets
// slot_count_.
std::vector<int> HosonWriter::stream_slot_sources(std::size_t map_count) const {
  const auto codes = channel_codes(effective_output_channel_map(target, channel_map));
  return build_slot_table(codes, explicit_channel_map, slot_count_, map_count,
                          [map_count](std::size_t i) { return i < map_count; });
}

// Appends cycles that are already packed, under the same row order and abort rules as
// write_dropmaps_strip. The caller must supply rows * cycle_len_ bytes, bottom row first, in the
// layout that pack_rows_worker produces; the buffer's length cannot be checked here.
void HosonWriter::write_packed_strip(const std::uint8_t* cycles, std::uint32_t width, std::uint32_t rows,
                                     std::uint32_t y0, std::size_t map_count, std::uint64_t pack_ns) {
  if (!open_ || fd_ < 0) throw std::runtime_error("HosonWriter::write_dropmaps_strip: stream is not open");
  try {
    if (map_count >= 4 && rows == 0 && width == width_) return;
    if (map_count < 4 || rows == 0 || cycles == nullptr) {
      throw std::invalid_argument(
          "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)");
    }
    if (width != width_) throw std::runtime_error("HosonWriter::write_dropmaps_strip: width mismatch");
    if (y0 >= height_ || rows > height_ - y0) {
      throw std::runtime_error("HosonWriter::write_dropmaps_strip: strip is out of device bounds");
    }
    if (static_cast<std::int64_t>(y0) + rows - 1 != next_row_) {
      throw std::runtime_error(
          "HosonWriter::write_dropmaps_strip: strips must be written in descending image-row order");
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * cycle_len_;
    const std::uint64_t t0 = profiling_ ? steady_ns() : 0;
    out_.append(cycles, bytes, "strip row cycles");
    const std::uint64_t write_ns = profiling_ ? steady_ns() - t0 : 0;
    // The packing time is the caller's own measurement, since no packing happens here.
    if (profiling_) add_stats(rows, bytes, pack_ns, write_ns);
    next_row_ -= rows;
  } catch (...) {
    abort_stream();
    throw;
  }
}

std::uint8_t* HosonWriter::strip_buffer(std::size_t bytes) {
  // Kept across the strips of one stream so that every strip does not fault in
  // fresh pages. Left uninitialised: packing fills every byte when every slot
  // is mapped, and a partly mapped row is cleared first.
  if (strip_buffer_bytes_ < bytes) {
    // The old buffer goes first so that both are never held at once, and the size is zeroed so
    // that a failed allocation leaves a consistent empty state.
    strip_buffer_.reset();
    strip_buffer_bytes_ = 0;
    strip_buffer_.reset(new std::uint8_t[bytes]);
    strip_buffer_bytes_ = bytes;
  }
  return strip_buffer_.get();
}

// Commits the stream in a fixed order: flush, sync, close, validate, replace. The target path is
// touched only by the last step, and the call does nothing if no stream is open.
void HosonWriter::end_stream_write() {
  if (!open_) return;
  // Any value but -1 means that rows at the top of the sheet are still missing.
  if (next_row_ != -1) {
    abort_stream();
    throw std::runtime_error("HosonWriter::end_stream_write: stream finished before all rows were written");
  }
  try {
    out_.finish("strip row cycles");
  } catch (...) {
    abort_stream();
    throw;
  }
  out_.reset();
  // The data must reach the disk before the replace, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd_) != 0) {
    const std::string why = system_reason(errno);
    // Copied because abort_stream clears target_path_ before the message is built.
    const std::string target_path = target_path_;
    abort_stream();
    throw std::runtime_error("HosonWriter::end_stream_write: flush/commit failed: " + target_path + ": " + why);
  }
  const int fd = fd_;
  // Cleared before the close so that abort_stream cannot close the same number again, which might
  // by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) {
    const std::string why = system_reason(errno);
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot hide the close error.
    std::filesystem::remove(temp_path_, ec);
    const std::string target_path = target_path_;
    open_ = false;
    temp_path_.clear();
    target_path_.clear();
    next_row_ = -1;
    space_.release();
    throw std::runtime_error("HosonWriter::end_stream_write: close failed: " + target_path + ": " + why);
  }
  // Checked while the file still has its temporary name, so a bad result never replaces the
  // target.
  validate_print_file(temp_path_, "temporary output");
  AtomicWriteOptions options;
  options.flush_parent_directory = true;
  const FileOpResult result = atomic_replace_file(temp_path_, target_path_, options);
  if (!result.ok) {
    throw std::runtime_error("HosonWriter::end_stream_write: atomic replace failed: " + target_path_ +
                             ": " + file_op_error_name(result.kind) + ": " + result.message);
  }
  open_ = false;
  // The temporary name must be forgotten after the replace, or a later abort_stream would try to
  // unlink it.
  temp_path_.clear();
  target_path_.clear();
  next_row_ = -1;
  space_.release();
  release_strip_buffer();
}

// Writes a whole sheet as a single strip: with y0 0 and all rows, its bottom row is height - 1,
// just where the cursor starts. The maps are checked before the stream opens, so bad input creates
// no file.
void HosonWriter::write_dropmaps(const std::vector<DropMap>& maps, const std::string& target_path) {
  if (maps.size() < 4 || maps[0].bytes.empty()) {
    throw std::invalid_argument("write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");
  }
  try {
    begin_stream_write(target_path, maps[0].width, maps[0].height);
    const std::uint64_t mb =
        (static_cast<std::uint64_t>(height_) * cycle_len_ + header_bytes_) / 1048576u;
    Logger::info("write_dropmaps: " + std::to_string(width_) + "x" + std::to_string(height_) +
                                 " stride=" + std::to_string(stride_) + " cycle=" +
                                 std::to_string(cycle_len_) + " size=~" + std::to_string(mb) +
                                 "MB -> " + target_path);
    write_dropmaps_strip(maps, 0);
    end_stream_write();
  } catch (...) {
    // This also removes the temporary file when validation or the replace throws inside
    // end_stream_write.
    abort_stream();
    throw;
  }
  Logger::info("write_dropmaps: done -> " + target_path);
}

// Works in any state and may run twice, as write_dropmaps does after a strip has already aborted.
// The appender is reset before the descriptor it was started on is closed. Statistics are kept.
void HosonWriter::abort_stream() noexcept {
  out_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  open_ = false;
  next_row_ = -1;
  temp_path_.clear();
  target_path_.clear();
  space_.release();
  release_strip_buffer();
}

void HosonWriter::release_strip_buffer() noexcept {
  strip_buffer_.reset();
  strip_buffer_bytes_ = 0;
}

// Reads the header back from disk and compares it with the geometry set by begin_stream_write,
// along with the body size. It returns only if all of this agrees and does not examine the pixel
// data.
void HosonWriter::validate_print_file(const std::string& path, const std::string& label) const {
  const PrintFileHeaderInfo info = read_print_file_header(path);
  std::string detail;
  if (!info.decoded) {
    detail = info.error.empty() ? "missing print-file header" : info.error;
  } else if (!info.error.empty()) {
    detail = info.error;
  } else if (!info.body_size_ok) {
    detail = "header/body size mismatch, expected body " + std::to_string(info.expected_body_bytes) +
             " bytes, actual body " + std::to_string(info.actual_body_bytes) + " bytes";
  } else if (info.width != width_ || info.height != height_ || info.stride != stride_ ||
             info.slot_count != slot_count_) {
    detail = "header fields do not match writer state";
  } else {
    return;
  }
  std::string msg = "HosonWriter::validate_print_file";
  if (!label.empty()) msg += " " + label;
  throw std::runtime_error(msg + ": " + detail + ": " + path);
}

void HosonWriter::reset_stats() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_ = HosonWriterStats{};
}

// Returns a copy made under the lock, so the four counters belong together even while a strip is
// being added.
HosonWriterStats HosonWriter::stats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void HosonWriter::add_stats(std::uint64_t rows, std::uint64_t bytes, std::uint64_t pack_ns,
                            std::uint64_t write_ns) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  if (pack_ns) stats_.pack_ns += pack_ns;
  if (write_ns) stats_.write_ns += write_ns;
  if (rows) stats_.rows_written += rows;
  if (bytes) stats_.bytes_written += bytes;
}

// Copies only the PrinterTarget part of the job. The writer keeps its own print mode, resolved
// against the new target, so a caller that wants the job's mode must set it afterwards.
void apply_printer_target(HosonWriter& writer, const JobSettings& job) {
  writer.target = static_cast<const PrinterTarget&>(job);
  writer.print_mode = resolve_print_mode(writer.target, writer.print_mode);
  // A map marked explicit is kept and adapted to the target; otherwise the target's default
  // replaces it.
  writer.channel_map = writer.explicit_channel_map
                           ? effective_output_channel_map(writer.target, writer.channel_map)
                           : default_output_channel_map(writer.target);
}

}  // namespace qor
