// PDF stream data: the data span, Flate, one-component image samples,
// Indexed lookup tables and page content streams.

#include "imaging/pdf/internal/pdf_streams.h"

#include "imaging/internal/zlib_inflate_stream.h"

#include "core/ascii_text.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor {
namespace {

// Recovers the data of PDF stream objects and shapes it for its users. decode_pdf_stream locates
// the data span and inflates or copies it within a limit; image planes, lookup tables and page
// content are built on it, each with its own cap. A stream that is damaged or too large gives
// nullopt, or an empty list for page content, and not partial data.
constexpr std::size_t kInflateStep = 16u << 10;

}  // namespace

// Inflates through a small buffer, so memory grows with the real output and not with a claimed
// size. Output beyond limit is a failure, not a cut.
std::optional<std::string> inflate_pdf_stream(std::string_view data, std::size_t limit) {
  ZlibInflateStream inflater;
  if (!inflater.ok()) return std::nullopt;
  z_stream& z = inflater.z();
  std::string out;
  std::size_t consumed = 0;
  char step[kInflateStep];
  for (;;) {
    // zlib counts in 32-bit units; hand the input on in slices.
    if (z.avail_in == 0 && consumed < data.size()) {
      const std::size_t slice = std::min<std::size_t>(data.size() - consumed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      z.avail_in = static_cast<uInt>(slice);
      consumed += slice;
    }
    z.next_out = reinterpret_cast<Bytef*>(step);
    z.avail_out = sizeof step;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof step - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;  // also Z_NEED_DICT, Z_BUF_ERROR
    // out never exceeds limit, so the subtraction cannot wrap. With a limit of 20000, a first step
    // of 16384 leaves 3616, and a second step of 4000 fails.
    if (produced > limit - out.size()) return std::nullopt;
    out.append(step, produced);
    if (rc == Z_STREAM_END) return out;
    if (produced == 0 && z.avail_in == 0 && consumed >= data.size()) return std::nullopt;  // input ended early
  }
}

std::optional<std::string> decode_pdf_stream(std::string_view body, std::size_t expected, std::size_t cap) {
  if (body.size() <= 5 || expected == 0 || cap == 0) return std::nullopt;
  const std::size_t keyword = body.find("stream");
  if (keyword == std::string_view::npos) return std::nullopt;
  std::size_t start = keyword + 6;
  if (start < body.size() && body[start] == '\r') ++start;
  if (start < body.size() && body[start] == '\n') ++start;
  const std::string_view dictionary = body.substr(0, keyword);

  std::optional<std::size_t> length;
  const PdfTokens tokens = tokenize_pdf(dictionary);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::name || tokens[i].text != "/Length") continue;
    // An indirect length such as "12 0 R" is not looked up, and taking its 12 as the length would
    // cut the data. The search for "endstream" handles it instead.
    if (tokens[i + 1].kind != PdfTokenKind::number || pdf_is_reference_at(tokens, i + 1)) continue;
    const double v = tokens[i + 1].number;
    if (v < 0 || std::isnan(v)) continue;
    // Past the body ("inf" and "1e300" included) the stream ends at "endstream";
    // the value itself never reaches an integer conversion.
    length = v <= static_cast<double>(body.size()) ? static_cast<std::size_t>(v) : body.size() + 1;
    break;
  }
  std::string_view data;
  // start never passes the end of the body, so the subtraction holds. The oversized marker
  // body.size() + 1 always fails this test and leads to the search.
  if (length && *length <= body.size() - start) {
    data = body.substr(start, *length);
  } else {
    const std::size_t end = body.find("endstream", start);
    if (end == std::string_view::npos) return std::nullopt;
    // The end-of-line marker before "endstream" is not part of the data.
    std::size_t stop = end;
    // Removes one line ending at most, LF before CR, so that CRLF goes as a whole and earlier
    // newlines stay in the data.
    if (stop > start && body[stop - 1] == '\n') --stop;
    if (stop > start && body[stop - 1] == '\r') --stop;
    data = body.substr(start, stop - start);
  }
  // expected is what the caller can use and cap is the fixed ceiling; the smaller one bounds
  // inflated and stored data alike.
  const std::size_t limit = std::min(expected, cap);
  if (to_lower_ascii(std::string(dictionary)).find("/flatedecode") != std::string::npos) {
    return inflate_pdf_stream(data, limit);
  }
  if (data.size() > limit) return std::nullopt;
  return std::string(data);
}

// Yields one byte per pixel from 8-bit or 16-bit samples. The decoded size must match one
// component per pixel exactly, so data with more components or missing rows is refused.
std::optional<std::vector<std::uint8_t>> decode_pdf_image_samples(std::string_view body, std::uint32_t width,
                                                                  std::uint32_t height) {
  const std::string_view dictionary = pdf_object_dictionary(body);
  const auto bits = pdf_dict_int(dictionary, "/BitsPerComponent");
  if (!bits || (*bits != 8 && *bits != 16) || width == 0 || height == 0) return std::nullopt;
  // Multiplied in 64 bits, as two 32-bit sizes could wrap and slip under the sample cap.
  const std::uint64_t samples = static_cast<std::uint64_t>(width) * height;
  if (samples > kPdfMaxImageSamples) return std::nullopt;
  const std::size_t bytes_per_sample = *bits == 16 ? 2 : 1;
  const std::size_t expected = static_cast<std::size_t>(samples) * bytes_per_sample;
  auto data = decode_pdf_stream(body, expected, bytes_per_sample == 2 ? 128000000 : 64000000);
  if (!data || data->size() != expected) return std::nullopt;

  std::vector<std::uint8_t> plane(static_cast<std::size_t>(samples));
  const auto* in = reinterpret_cast<const std::uint8_t*>(data->data());
  // Predictor 2 stores each sample as the difference from its left neighbour, modulo the sample
  // size. The 8-bit row 10, 5, 250 becomes 10, 15, 9.
  const bool predictor = pdf_dict_int(dictionary, "/Predictor") == 2;
  if (bytes_per_sample == 1) {
    std::memcpy(plane.data(), in, plane.size());
    if (predictor) {
      for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = plane.data() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 1; x < width; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
      }
    }
    return plane;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    // Differences restart on every row, so the running sum does too. It wraps at 16 bits on
    // purpose.
    std::uint16_t sum = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      std::uint16_t v = static_cast<std::uint16_t>((in[2 * i] << 8) | in[2 * i + 1]);
      if (predictor) {
        sum = static_cast<std::uint16_t>(sum + v);
        v = sum;
      }
      // Samples are stored high byte first. This scales 0 to 65535 onto 0 to 255 with rounding:
      // 128 gives 0, 129 gives 1, 32768 gives 128 and 65535 gives 255.
      plane[i] = static_cast<std::uint8_t>((v + 128u) / 257u);
    }
  }
  return plane;
}

// The table may be a stream or a string object. Data longer than length is refused, but shorter
// data is returned, so callers must check the size before indexing.
std::optional<std::string> read_pdf_lookup_data(const PdfObjectTable& table, std::int32_t number,
                                                std::size_t length) {
  const auto it = table.find(number);
  if (it == table.end()) return std::nullopt;
  const std::string& body = it->second.body;
  if (body.size() > 5 && body.find("stream") != std::string::npos)
    return decode_pdf_stream(body, length, kPdfLookupCap);
  auto text = parse_pdf_string_object(body);
  if (!text || text->size() > length) return std::nullopt;
  return text;
}


// Accepts /Contents as one reference or as an array of them, and keeps the streams separate and in
// order.
std::vector<std::string> collect_pdf_content_streams(std::string_view page, const PdfObjectTable& table) {
  const PdfTokens tokens = tokenize_pdf(pdf_object_dictionary(page));
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != PdfTokenKind::name || tokens[i].text != "/Contents") continue;
    if (pdf_is_reference_at(tokens, i + 1)) {
      const auto number = pdf_reference_number(tokens, i + 1);
      const auto it = number ? table.find(*number) : table.end();
      if (it == table.end()) return {};
      auto data = decode_pdf_stream(it->second.body, kPdfPageContentCap, kPdfContentStreamCap);
      if (!data) return {};
      std::vector<std::string> out;
      out.push_back(std::move(*data));
      return out;
    }
    if (tokens[i + 1].kind != PdfTokenKind::array_open) continue;
    const std::size_t end = pdf_container_end(tokens, i + 1);
    std::vector<std::string> out;
    std::size_t total = 0;
    for (std::size_t j = i + 2; j < end; ++j) {
      if (!pdf_is_reference_at(tokens, j)) continue;
      const auto number = pdf_reference_number(tokens, j);
      j += 2;
      const auto it = number ? table.find(*number) : table.end();
      // An array entry whose object is absent is passed over, whereas a stream that fails to
      // decode voids the whole page content.
      if (it == table.end()) continue;
      if (total >= kPdfPageContentCap) return {};
      // Each stream may use only what the earlier ones left of the page's budget, and the check
      // above ensures that this is not zero.
      auto data = decode_pdf_stream(it->second.body, kPdfPageContentCap - total, kPdfContentStreamCap);
      if (!data || data->size() > kPdfPageContentCap - total) return {};
      total += data->size();
      out.push_back(std::move(*data));
    }
    return out;
  }
  return {};
}

}  // namespace qor
