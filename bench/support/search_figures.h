#pragma once
// The genetic searches of a contour answer, read from its summary: each
// search leaves a note "Genetic search elapsed_ms=<ms>, evaluations=<n>, ...";
// a grouped answer carries one per group that was searched. Evaluations per
// second are the evaluations of all of them over their summed time.

#include <cstdlib>
#include <string>

namespace qor::bench {

struct SearchFigures {
  double evaluations = 0.0;
  double elapsed_ms = 0.0;
  int searches = 0;

  double per_second() const { return elapsed_ms > 0.0 ? evaluations * 1000.0 / elapsed_ms : 0.0; }
};

// The number after key in the part of text that follows from, 0 without one.
inline double figure_after(const std::string& text, const std::string& from, const std::string& key) {
  const std::size_t start = text.find(from);
  const std::size_t at = start == std::string::npos ? start : text.find(key, start);
  return at == std::string::npos ? 0.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

inline SearchFigures search_figures(const std::string& summary) {
  static const std::string kNote = "Genetic search elapsed_ms=";
  static const std::string kEvaluations = ", evaluations=";
  SearchFigures f;
  for (std::size_t at = summary.find(kNote); at != std::string::npos; at = summary.find(kNote, at + 1)) {
    const char* ms = summary.c_str() + at + kNote.size();
    const std::size_t e = summary.find(kEvaluations, at);
    if (e == std::string::npos) break;
    f.elapsed_ms += std::strtod(ms, nullptr);
    f.evaluations += std::strtod(summary.c_str() + e + kEvaluations.size(), nullptr);
    ++f.searches;
  }
  return f;
}

}  // namespace qor::bench
