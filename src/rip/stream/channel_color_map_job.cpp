/*
 * Turns the channel colour map chart for a job into a finished print file, using one local writer
 * and a single whole-sheet write.
 */
#include "rip/stream/channel_color_map_job.h"

#include "color/channel_color_map.h"
#include "rip/stream/internal/hoson_writer.h"

namespace qor {

void write_channel_color_map_job(const JobSettings& job, const std::string& output_path,
                                 double square_cm, double gap_cm, double margin_cm) {
  ChannelColorMapDimensions dims;
  dims.square_cm = square_cm;
  dims.gap_cm = gap_cm;
  dims.margin_cm = margin_cm;
  const ChannelColorMapChart chart = build_channel_color_map_chart(job, dims);

  HosonWriter writer;
  // Must precede the map assignment below, because it resets channel_map to the target's default
  // while explicit_channel_map is still false.
  apply_printer_target(writer, job);
  writer.print_mode = resolve_print_mode(writer.target, job.print_mode);
  // Slot i carries DropMap i, also where the job's own map says "Off".
  writer.channel_map = effective_output_channel_map(writer.target, chart.slot_channel_codes);
  writer.explicit_channel_map = true;
  writer.write_dropmaps(chart.drop_maps, output_path);
}

}  // namespace qor
