/*
 * Reads a CGATS text in one pass into measurement curves, and offers a file entry that tries the
 * X-Rite parser before this one. Lines switch the parser between format, data and keyword
 * handling; the end of a format block turns column names into roles, and data rows are then read
 * through those roles. A row adds samples only if it shows bare paper or exactly one ink. After
 * the last line the curves are finalized, and the parse succeeds if at least one is usable. The
 * first bad row ends the parse with an error.
 */
#include "color/cgats_reader.h"

#include "color/cgats_fields.h"
#include "color/number_text.h"
#include "color/xrite_reader.h"
#include "core/ascii_text.h"
#include "platform/json_file_io.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_c_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c_space(text.back())) text.remove_suffix(1);
  return text;
}

// Ties a column that may hold an extra ink to its curve. An index is kept instead of a pointer
// because named_curves grows while these entries are made.
struct ExtraColumn {
  int position;
  int code;              // 5..19, or -1
  std::size_t named_index;
};

// The working state of one parse.
class CgatsParser {
 public:
  // Moves out_ into the return value, so a parser object serves one call.
  CgatsParseResult run(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      if (!line(trim_view(text.substr(start, end - start)))) return std::move(out_);
      start = end + 1;
    }
    if (columns_.empty()) return fail("CGATS DATA_FORMAT not found.");
    if (rows_taken_ == 0) return fail("CGATS DATA block is empty.");
    finalize_and_judge();
    return std::move(out_);
  }

 private:
  // False when the parse ends here (out_.error set).
  bool line(std::string_view l) {
    if (l.empty() || l.front() == '#') return true;
    if (equals_ignore_case(l, "begin_data_format")) {
      in_format_ = true;
      columns_.clear();
      return true;
    }
    if (equals_ignore_case(l, "end_data_format")) {
      in_format_ = false;
      // Aliases are looked up at this moment, so PROCESSCOLOR_ID and CHANNELINFO lines count only
      // when they stand ahead of the format block.
      build_column_roles();
      return true;
    }
    if (equals_ignore_case(l, "begin_data")) {
      in_data_ = true;
      return true;
    }
    if (equals_ignore_case(l, "end_data")) {
      in_data_ = false;
      return true;
    }
    if (in_format_) {
      for (std::string& token : split_cgats_tokens(l)) columns_.push_back(std::move(token));
      return true;
    }
    if (in_data_) return data_row(l);
    keyword_line(l);
    return true;
  }

  void keyword_line(std::string_view l) {
    const CgatsKeywordLine kw = split_cgats_keyword_line(l);
    if (equals_ignore_case(kw.keyword, "processcolor_id")) {
      parse_processcolor_id(kw.value, aliases_);
      return;
    }
    const int index = parse_cgats_channelinfo(kw.keyword);
    if (index < 0) return;
    std::string name = clean_cgats_name_value(kw.value);
    if (!name.empty()) channel_info_[index] = std::move(name);
  }

  // Works in three steps: fixed names give the process, Lab and density columns, a scan finds the
  // wavelengths and the first measurement column, and a last scan gives each remaining column that
  // may be an ink a named curve.
  void build_column_roles() {
    CgatsColumnIndex index;
    std::vector<std::string> lower(columns_.size());
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      lower[k] = to_lower_ascii(columns_[k]);
      // For a repeated name the last position wins.
      index[lower[k]] = static_cast<int>(k);
    }
    spectral_.clear();
    extras_.clear();
    // Has to be cleared together with extras_, whose named_index values point into it.
    out_.result.named_curves.clear();

    process_[0] = find_cgats_column(index, {"CMYK_C", "CMYK_CYAN", "C"});
    process_[1] = find_cgats_column(index, {"CMYK_M", "CMYK_MAGENTA", "M"});
    process_[2] = find_cgats_column(index, {"CMYK_Y", "CMYK_YELLOW", "Y"});
    process_[3] = find_cgats_column(index, {"CMYK_K", "CMYK_BLACK", "K"});
    lab_l_ = find_cgats_column(index, {"LAB_L", "LAB_L*", "LAB_LSTAR", "LAB_LUMINANCE"});
    lab_a_ = find_cgats_column(index, {"LAB_A", "LAB_A*", "LAB_ASTAR"});
    lab_b_ = find_cgats_column(index, {"LAB_B", "LAB_B*", "LAB_BSTAR"});
    density_ = find_cgats_column(index, {"DENSITY", "DENS", "STATUS_DENSITY"});
    channel_density_[0] = find_cgats_column(index, {"DENSITY_C", "DENS_C", "DENSITY_CYAN"});
    channel_density_[1] = find_cgats_column(index, {"DENSITY_M", "DENS_M", "DENSITY_MAGENTA"});
    channel_density_[2] = find_cgats_column(index, {"DENSITY_Y", "DENS_Y", "DENSITY_YELLOW"});
    channel_density_[3] = find_cgats_column(index, {"DENSITY_K", "DENS_K", "DENSITY_BLACK"});

    // With SAMPLE_ID, CMYK_C, CMYK_M, CMYK_Y, CMYK_K, X, LAB_L this stays 6, so X at position 5
    // lies before the measurements and is kept as a possible ink.
    int first_measurement = lab_l_ >= 0 ? lab_l_ : static_cast<int>(columns_.size());
    for (std::size_t k = 0; k < lower.size(); ++k) {
      const std::string& q = lower[k];
      const int nm = cgats_spectral_wavelength(q);
      if (nm >= 0) spectral_.emplace_back(nm, static_cast<int>(k));
      if (nm >= 0 || q.rfind("xyz_", 0) == 0 || q.rfind("density_", 0) == 0)
        first_measurement = std::min(first_measurement, static_cast<int>(k));
    }
    std::stable_sort(spectral_.begin(), spectral_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    auto& named = out_.result.named_curves;
    for (std::size_t k = 0; k < lower.size(); ++k) {
      const std::string& q = lower[k];
      const int position = static_cast<int>(k);
      const std::optional<std::string> alias = cgats_column_alias(q, aliases_, channel_info_);
      std::int32_t alias_code = -1;
      if (alias) {
        alias_code = classify_cgats_channel_name(*alias, named.size(), false);
        if (alias_code >= 0 && alias_code <= 3) {
          // An alias naming a process channel takes that role over from a column found by name,
          // and the aliased column gets no named curve.
          process_[static_cast<std::size_t>(alias_code)] = position;
          continue;
        }
      }
      if (std::find(process_.begin(), process_.end(), position) != process_.end()) continue;
      // "DENSITY" has no value-column prefix; before the first measurement
      // column it would otherwise be read as an ink amount.
      if (position == density_) continue;

      const bool near = position < first_measurement && !is_cgats_value_column(q);
      const bool names_channel = is_cgats_channel_column(q);
      bool positional = false;
      if (names_channel) {
        // An alias that is not recognised stays at -1; only a channel-like column without an alias
        // may take a code by position.
        positional = !alias;
      } else if (!alias && !near) {
        continue;
      }
      const std::int32_t c =
          alias_code >= 0 ? alias_code : classify_cgats_channel_name(alias ? *alias : q, named.size(), positional);

      NamedMeasurementCurve curve;
      curve.column_name = columns_[k];
      curve.label = alias ? *alias : columns_[k];
      curve.channel_code = c;
      curve.mapped = c < 0 ? false : (alias ? true : names_channel);
      named.push_back(std::move(curve));
      // Codes 0 to 4 keep a named curve but get no entry here, so data_row does not read their
      // amounts.
      if (c >= 5 || c == -1) extras_.push_back({position, c, named.size() - 1});
    }
  }

  // Does every check that can refuse the row before any curve is touched, so a refused row leaves
  // no partial samples.
  bool data_row(std::string_view l) {
    if (columns_.empty()) return fail_row("CGATS data started before DATA_FORMAT.");
    const std::vector<std::string> tokens = split_cgats_tokens(l);
    if (tokens.size() < columns_.size()) return fail_row("CGATS data row has fewer columns than DATA_FORMAT.");
    const bool has_process = std::all_of(process_.begin(), process_.end(), [](int p) { return p >= 0; });
    if (!has_process || (lab_l_ < 0 && spectral_.empty()))
      return fail_row("CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns.");
    // Roles are positions in the column list and the row is at least as long;
    // the bound is checked anyway rather than trusted.
    auto read = [&](int position, float& value) {
      return position >= 0 && static_cast<std::size_t>(position) < tokens.size() &&
             parse_cgats_float(tokens[static_cast<std::size_t>(position)], value);
    };

    constexpr const char* kInvalid = "CGATS data row contains invalid numeric values.";
    std::array<float, 4> cmyk{};
    for (std::size_t i = 0; i < 4; ++i)
      if (!read(process_[i], cmyk[i])) return fail_row(kInvalid);

    float l_star = kNaN, a_star = kNaN, b_star = kNaN;
    if (lab_l_ >= 0) {
      if (!read(lab_l_, l_star)) return fail_row(kInvalid);
      // a* and b* are read only if both columns exist; otherwise both stay NaN while L* is still
      // used.
      if (lab_a_ >= 0 && lab_b_ >= 0 && (!read(lab_a_, a_star) || !read(lab_b_, b_star))) return fail_row(kInvalid);
    } else {
      std::vector<std::pair<int, float>> pairs;
      pairs.reserve(spectral_.size());
      for (const auto& [nm, position] : spectral_) {
        float value = 0.0f;
        if (!read(position, value)) return fail_row("CGATS spectral data row contains invalid numeric values.");
        pairs.emplace_back(nm, value);
      }
      const LabColor lab = cgats_spectrum_to_lab(pairs);
      l_star = lab.l;
      a_star = lab.a;
      b_star = lab.b;
    }
    if (!std::isfinite(l_star)) return fail_row("CGATS measurement row did not produce a valid L* value.");

    float density = kNaN;
    if (density_ >= 0 && !read(density_, density))
      return fail_row("CGATS density row contains invalid numeric values.");

    const ExtraColumn* extra_ink = nullptr;
    float extra_value = 0.0f;
    bool inked = false;
    bool ambiguous = false;
    for (const ExtraColumn& extra : extras_) {
      float value = 0.0f;
      if (!read(extra.position, value))
        return fail_row("CGATS extra channel data row contains invalid numeric values.");
      if (is_near_zero_tint(value)) continue;
      if (!inked) {
        extra_ink = &extra;
        extra_value = value;
        inked = true;
      } else {
        // With a second extra ink the colour cannot be credited to one curve, and the row then
        // adds no sample.
        ambiguous = true;
      }
    }

    RxfParseResult& r = out_.result;
    // Passing !inked keeps a patch with an extra ink from counting as paper or as a process patch.
    const CgatsPatchClass patch = classify_single_process_patch(cmyk[0], cmyk[1], cmyk[2], cmyk[3], !inked);
    if (patch.channel == -2) {
      // Paper is the zero point of every channel. The coded curves get no density here, while the
      // named ones take the value of the DENSITY column.
      for (int code = 0; code < static_cast<int>(kMeasurementChannelCount); ++code)
        append_channel_sample(r, code, {0.0f, l_star, a_star, b_star, kNaN});
      for (NamedMeasurementCurve& named : r.named_curves) named.curve.append_sample(0.0f, l_star, a_star, b_star, density);
    } else if (patch.channel >= 0) {
      const auto i = static_cast<std::size_t>(patch.channel);
      float channel_density = density;
      float value = 0.0f;
      // A density column for this channel overrides the general one. A missing or unreadable value
      // falls back silently, whereas an unreadable general density refuses the row.
      if (read(channel_density_[i], value)) channel_density = value;
      append_channel_sample(r, patch.channel, {patch.tint, l_star, a_star, b_star, channel_density});
    } else if (std::all_of(cmyk.begin(), cmyk.end(), is_near_zero_tint) && inked && !ambiguous &&
               extra_ink->named_index < r.named_curves.size()) {
      // With column O at 50 and no other ink, tint 50 goes to its named curve and, under code 5,
      // to extra_curves[5]; a code of -1 reaches the named curve only.
      r.named_curves[extra_ink->named_index].curve.append_sample(extra_value, l_star, a_star, b_star, density);
      if (extra_ink->code >= 5) append_channel_sample(r, extra_ink->code, {extra_value, l_star, a_star, b_star, density});
    }
    // Mixed patches count too, so a file of nothing else ends with the "no single-channel" error,
    // not the empty-block one.
    ++rows_taken_;
    return true;
  }

  void finalize_and_judge() {
    RxfParseResult& r = out_.result;
    bool usable = false;
    // Process curves are not asked whether they are usable: append_channel_sample puts their
    // samples into extra_curves 0 to 3 as well.
    for (MeasurementCurve& curve : r.process_curves) curve.finalize();
    for (MeasurementCurve& curve : r.extra_curves) {
      curve.finalize();
      usable = usable || curve.is_usable();
    }
    for (NamedMeasurementCurve& named : r.named_curves) {
      named.curve.finalize();
      usable = usable || named.curve.is_usable();
    }
    if (!usable) {
      out_.error = "CGATS parsed, but no single-channel patch sets were matched.";
      return;
    }
    // Both flags are set because parse_measurement_file hands on only the inner result.
    out_.ok = true;
    r.ok = true;
  }

  CgatsParseResult fail(const char* message) {
    out_.error = message;
    return std::move(out_);
  }
  // The false travels through line() to run(), which stops reading and returns out_ with the
  // message.
  bool fail_row(const char* message) {
    out_.error = message;
    return false;
  }

  CgatsParseResult out_;
  std::vector<std::string> columns_;
  CgatsAliasMap aliases_;
  CgatsChannelInfoMap channel_info_;
  std::array<int, 4> process_{-1, -1, -1, -1};
  std::array<int, 4> channel_density_{-1, -1, -1, -1};
  int lab_l_ = -1;
  int lab_a_ = -1;
  int lab_b_ = -1;
  int density_ = -1;
  std::vector<std::pair<int, int>> spectral_;  // (nm, position), by wavelength
  std::vector<ExtraColumn> extras_;
  bool in_format_ = false;
  bool in_data_ = false;
  std::size_t rows_taken_ = 0;
};

}  // namespace

CgatsParseResult parse_cgats_measurement(std::string_view text) { return CgatsParser().run(text); }

CgatsParseResult read_cgats_measurement_file(const std::string& path) {
  CgatsParseResult out;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Gives the clearer message for a large file. If the size cannot be determined the read goes
  // ahead, still limited by the cap passed below.
  if (!ec && size > kMeasurementFileMaxBytes) {
    out.error = "Cannot open CGATS file: " + path + " (larger than " + std::to_string(kMeasurementFileMaxBytes) +
                " bytes)";
    return out;
  }
  std::string text;
  if (!read_file_capped(path, kMeasurementFileMaxBytes, text)) {
    out.error = "Cannot open CGATS file: " + path;
    return out;
  }
  if (text.empty()) {
    out.error = "Empty CGATS file: " + path;
    return out;
  }
  return parse_cgats_measurement(text);
}

// `result` is replaced on each path, so nothing the caller had in it remains. When both parsers
// fail, the error carries both messages.
bool parse_measurement_file(const std::string& path, RxfParseResult& result) {
  RxfParseResult xrite;
  if (parse_rxf_cmyk_curves(path, xrite)) {
    result = std::move(xrite);
    return true;
  }
  CgatsParseResult cgats = read_cgats_measurement_file(path);
  if (cgats.ok) {
    result = std::move(cgats.result);
    return true;
  }
  result = RxfParseResult{};
  result.error = "Unsupported measurement file. X-Rite parser: " + xrite.error +
                 " CGATS/ColorAnt parser: " + cgats.error;
  return false;
}

}  // namespace qor
