#pragma once

// The fitness of one genetic candidate: the placement worker's on the part
// instances in the candidate's order. Copies of one shape are interchangeable,
// so the fitness is cached under a key naming each position by its shape;
// worker runs may be kept under a key naming the instances, for the final
// layout. Evaluations may run on several threads at once.

#include "nesting/contour/internal/nfp_cache.h"
#include "nesting/contour/internal/parity_instances.h"
#include "nesting/contour/internal/placement_worker.h"
#include "nesting/genetic/genetic_part.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

struct ParityEvaluation {
  PlacementWorkerResult result;
  std::vector<std::uint64_t> order;  // instance index of each worker part
};

// The NFP caches of a run's fitness threads. An evaluation borrows a free one
// (a new one when none is free) and gives it back, so no two threads share a
// cache, caches stay warm across generations, and none outlives the run: its
// keys name neither the bin's size nor a keyed shape's geometry, so a later
// run must never see them. The caches share what they compute through the
// run's store, so no pair is computed once per thread.
class ParityNfpCachePool {
 public:
  explicit ParityNfpCachePool(NfpSharedStore* store = nullptr) : store_(store) {}

  class Lease {
   public:
    Lease(ParityNfpCachePool& pool, std::unique_ptr<NfpCache> cache) : pool_(pool), cache_(std::move(cache)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.give_back(std::move(cache_)); }
    NfpCache& cache() { return *cache_; }

   private:
    ParityNfpCachePool& pool_;
    std::unique_ptr<NfpCache> cache_;
  };

  Lease borrow();
  std::size_t size() const;  // caches made so far

 private:
  void give_back(std::unique_ptr<NfpCache> cache);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<NfpCache>> free_;
  std::size_t made_ = 0;
  NfpSharedStore* store_ = nullptr;
};

struct ParityFitnessContext {
  ParityFitnessContext(const gui::ExperimentalContourBackendCallbacks& callbacks,
                       const std::vector<ParityPartInstance>& instances, const VectorNesting& settings,
                       std::uint64_t fitness_threads, bool store_evaluations)
      : callbacks(callbacks),
        instances(instances),
        store_evaluations(store_evaluations),
        settings(settings),
        fitness_threads(fitness_threads) {}

  const gui::ExperimentalContourBackendCallbacks& callbacks;
  const std::vector<ParityPartInstance>& instances;
  std::mutex fitness_mutex;
  std::unordered_map<std::string, double> fitness_cache;
  std::atomic<std::uint64_t> cached_fitness_hits{0};
  bool store_evaluations = false;
  const VectorNesting& settings;
  std::uint64_t fitness_threads = 1;
  NfpSharedStore nfp_store;  // the computed NFPs of every cache of the run
  NfpCache shared_nfp_cache{&nfp_store};  // with fewer than 2 fitness threads, and the final run
  ParityNfpCachePool thread_nfp_caches{&nfp_store};  // with 2 or more
  std::mutex evaluation_mutex;
  std::unordered_map<std::string, ParityEvaluation> evaluation_cache;
  // Without store_evaluations: the position answers of every finished worker
  // run, by candidate_evaluation_key (a few bytes per part, where a kept
  // result holds every placed polygon), so that the final run of the winner
  // takes them instead of searching every position again. Guarded by the
  // evaluation mutex.
  std::unordered_map<std::string, std::shared_ptr<const PositionSearchTrace>> position_answers;
  double bin_side_allowance = 0.0;  // PlacementWorkerInput::bin_side_allowance of every run
  // An evaluation still running at the deadline is cut short: the search
  // drops an answer that comes after its time limit anyway. The search's
  // first individual is never cut, since the search keeps its answer.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  ExperimentalContourGeneticCandidate first_individual;
  // The first individual's worker input. With 2 or more fitness threads, an
  // evaluation of another candidate that starts before the first
  // individual's NFPs are all made helps make them first (its own are mostly
  // the same): the search cannot do without that answer, however long it takes,
  // so that help goes on past the deadline (only a cancel stops it).
  PlacementWorkerInput first_input;
  std::atomic<bool> first_nfps_made{false};
};

// "<shape key>:<rotation x 1000>," per position; the key falls back to the
// source id, and a position past the instances is named by its index.
std::string candidate_fitness_key(const ExperimentalContourGeneticCandidate& candidate,
                                  const std::vector<ParityPartInstance>& instances);
// The same with every position named by its index.
std::string candidate_evaluation_key(const ExperimentalContourGeneticCandidate& candidate);

// Lower is better; +infinity when cancelled or cut at the deadline (nothing
// stored) or when the worker fails. 1000 per sheet beyond the settings' max_sheets.
double evaluate_candidate_fitness(ParityFitnessContext& context, const ExperimentalContourGeneticCandidate& candidate);

// Each rotation's bounds are the part's sheet extent there (part_sheet_extent
// with the runs' bin side allowance), so the search turns a part to an angle
// exactly when the worker can place it on the sheet at that angle.
std::vector<ExperimentalContourGeneticPart> build_experimental_contour_genetic_parts(
    const std::vector<ParityPartInstance>& instances, const VectorNesting& settings, double bin_side_allowance = 0.0);

}  // namespace qor
