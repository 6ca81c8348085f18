/*
 * Scores a candidate, an order of part instances with rotations, by building a placement input and
 * running the placement worker on it; infinity stands for a cancelled or failed run. Scores are
 * looked up and stored in a cache guarded by a mutex, and a successful run may also leave its full
 * placement or its position answers behind. With two or more fitness threads, a call borrows an
 * NfpCache from a pool instead of using the shared one. A separate builder derives the genetic
 * parts, with area and extent per rotation, from the same instances.
 */
#include "nesting/contour/internal/parity_fitness.h"

#include "nesting/contour/internal/placement_candidates.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qor {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives the angle in whole thousandths of a degree, so nearly equal rotations share a key: -90
// becomes 270000, and 90.0004 becomes 90000 just as 90 does. A missing or non-finite rotation
// counts as 0.
std::string rotation_figure(const ExperimentalContourGeneticCandidate& candidate, std::size_t i) {
  const double r = i < candidate.rotations.size() ? candidate.rotations[i] : 0.0;
  double a = std::isfinite(r) ? std::fmod(r, 360.0) : 0.0;
  if (a < 0.0) a += 360.0;
  if (a >= 359.999999999) a = 0.0;
  return std::to_string(static_cast<long long>(std::llround(a * 1000.0)));
}

bool fitness_cancelled(const gui::ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

}  // namespace

// A new cache is built only when none is free; made_ counts every cache built, whether lent or
// free.
ParityNfpCachePool::Lease ParityNfpCachePool::borrow() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) {
    ++made_;
    return Lease(*this, std::make_unique<NfpCache>(store_));
  }
  std::unique_ptr<NfpCache> cache = std::move(free_.back());
  free_.pop_back();
  return Lease(*this, std::move(cache));
}

std::size_t ParityNfpCachePool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

void ParityNfpCachePool::give_back(std::unique_ptr<NfpCache> cache) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(cache));
}

// Names parts by key rather than by instance, so swapping copies keeps the key. With instances 0
// and 1 both keyed s, the orders {0, 1} and {1, 0} at rotations {0, 90} both give "s:0,s:90000,"
// and share one score.
std::string candidate_fitness_key(const ExperimentalContourGeneticCandidate& candidate,
                                  const std::vector<ParityPartInstance>& instances) {
  std::string key;
  key.reserve(candidate.order.size() * 32);
  for (std::size_t i = 0; i < candidate.order.size(); ++i) {
    const std::uint64_t k = candidate.order[i];
    if (k < instances.size()) {
      const PlacementWorkerPart& part = instances[k].part;
      key += part.key.empty() ? part.source_id : part.key;
    } else {
      key += std::to_string(k);
    }
    key += ':';
    key += rotation_figure(candidate, i);
    key += ',';
  }
  return key;
}

// Uses instance indices, so swapped copies stay apart: {1, 0} at {0, 90} gives "1:0,0:90000,".
// Stored evaluations carry an order of particular instances and need this distinction.
std::string candidate_evaluation_key(const ExperimentalContourGeneticCandidate& candidate) {
  std::string key;
  key.reserve(candidate.order.size() * 24);
  for (std::size_t i = 0; i < candidate.order.size(); ++i) {
    key += std::to_string(candidate.order[i]);
    key += ':';
    key += rotation_figure(candidate, i);
    key += ',';
  }
  return key;
}

double evaluate_candidate_fitness(ParityFitnessContext& context, const ExperimentalContourGeneticCandidate& candidate) {
  if (fitness_cancelled(context.callbacks)) return kInf;
  const std::string k = candidate_fitness_key(candidate, context.instances);
  {
    // The lock covers just the lookup, so placements can run in parallel. Two threads may then
    // score the same key at once; emplace keeps whichever result was stored first.
    std::lock_guard<std::mutex> lock(context.fitness_mutex);
    const auto hit = context.fitness_cache.find(k);
    if (hit != context.fitness_cache.end()) {
      context.cached_fitness_hits.fetch_add(1);
      return hit->second;
    }
  }
  std::vector<std::uint64_t> order;
  if (context.store_evaluations) order.reserve(candidate.order.size());
  const PlacementWorkerInput input = build_placement_worker_input(
      context.instances, candidate, context.settings, context.store_evaluations ? &order : nullptr, true, true,
      context.bin_side_allowance);
  gui::ExperimentalContourBackendCallbacks quiet;
  // The first individual is exempt from the deadline, so a short time limit alone does not cut off
  // its placement.
  const bool first = candidate.order == context.first_individual.order &&
                     candidate.rotations == context.first_individual.rotations;
  const bool cut_at_deadline = context.deadline != std::chrono::steady_clock::time_point::max() && !first;
  if (cut_at_deadline) {
    quiet.cancel = [&context] {
      return fitness_cancelled(context.callbacks) || std::chrono::steady_clock::now() > context.deadline;
    };
  } else {
    quiet.cancel = context.callbacks.cancel;
  }

  PlacementWorkerResult w;
  if (context.fitness_threads < 2) {
    w = run_experimental_contour_placement_worker(input, context.shared_nfp_cache, quiet);
  } else {
    ParityNfpCachePool::Lease lease = context.thread_nfp_caches.borrow();
    // Only a cancel stops the help: the first individual runs past the
    // deadline, and until its NFPs are made the search waits for them anyway.
    gui::ExperimentalContourBackendCallbacks helping;
    helping.cancel = context.callbacks.cancel;
    if (!first && !context.first_input.parts.empty() && !context.first_nfps_made.load() &&
        prefetch_placement_nfps(context.first_input, lease.cache(), helping)) {
      context.first_nfps_made.store(true);
    }
    w = run_experimental_contour_placement_worker(input, lease.cache(), quiet);
    // A cancelled first run may have left NFPs unmade, so the flag stays down and other candidates
    // go on helping.
    if (first && !w.stats.cancelled) context.first_nfps_made.store(true);
  }
  // A run cut short says nothing about the candidate, so its infinity is not cached and a later
  // call can score it again. A run that failed by itself is cached as infinity below.
  if (fitness_cancelled(context.callbacks) || w.stats.cancelled) return kInf;
  if (!w.ok) {
    std::lock_guard<std::mutex> lock(context.fitness_mutex);
    context.fitness_cache.emplace(k, kInf);
    return kInf;
  }
  double f = w.fitness;
  const std::int32_t max_sheets = context.settings.max_sheets;
  // Each sheet over the limit adds 1000: 4 sheets with a limit of 2 add 2000. A limit of 0 or less
  // switches the penalty off.
  if (max_sheets > 0 && w.sheets.size() > static_cast<std::size_t>(max_sheets)) {
    f += static_cast<double>(w.sheets.size() - static_cast<std::size_t>(max_sheets)) * 1000.0;
  }
  const std::string e = candidate_evaluation_key(candidate);
  {
    std::lock_guard<std::mutex> lock(context.fitness_mutex);
    context.fitness_cache.emplace(k, f);
  }
  // The worker result is moved from below, so its fitness and sheet count have to be read before
  // this point.
  if (context.store_evaluations) {
    ParityEvaluation evaluation{std::move(w), std::move(order)};
    std::lock_guard<std::mutex> lock(context.evaluation_mutex);
    context.evaluation_cache.emplace(e, std::move(evaluation));
  } else if (w.position_answers) {
    std::lock_guard<std::mutex> lock(context.evaluation_mutex);
    context.position_answers.emplace(e, std::move(w.position_answers));
  }
  return f;
}

std::vector<ExperimentalContourGeneticPart> build_experimental_contour_genetic_parts(
    const std::vector<ParityPartInstance>& instances, const VectorNesting& settings, double bin_side_allowance) {
  std::vector<ExperimentalContourGeneticPart> out;
  out.reserve(instances.size());
  for (const ParityPartInstance& instance : instances) {
    const PlacementWorkerPart& part = instance.part;
    ExperimentalContourGeneticPart g;
    g.id = part.id;
    g.source_id = part.source_id;
    // Clamped before the cast, since -1 would otherwise turn into a huge unsigned number.
    g.copy_index = static_cast<std::uint64_t>(std::max<std::int64_t>(instance.copy_index, 0));
    g.copy_count = static_cast<std::uint64_t>(std::max<std::int64_t>(instance.quantity, 0));
    g.area = std::fabs(polygon_signed_area(part.outline));
    const PolygonBounds b = polygon_bounds(part.outline);
    g.width = b.valid ? b.width() : 0.0;
    g.height = b.valid ? b.height() : 0.0;
    g.rotations = !instance.rotations.empty()          ? instance.rotations
                  : !settings.default_rotations.empty() ? settings.default_rotations
                                                        : std::vector<double>{0.0};
    // One entry is pushed per rotation even when the extent is invalid, so rotation_bounds keeps
    // the same indices as rotations.
    for (double r : g.rotations) {
      ExperimentalContourGeneticRotationBounds rb;
      rb.angle = normalize_angle_degrees(r);
      PlacementWorkerPart turned = part;
      turned.rotation = rb.angle;
      const PartSheetExtent e = part_sheet_extent(prepare_placement_part(turned, 0), bin_side_allowance);
      if (e.valid) {
        rb.width = e.width;
        rb.height = e.height;
        rb.valid = true;
      }
      g.rotation_bounds.push_back(rb);
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace qor
