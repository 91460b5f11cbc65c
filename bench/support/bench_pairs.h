#pragma once
// Fair comparisons: our figure and the reference's are measured in pairs, the order of the two
// alternating from pair to pair (so that neither side always runs on a cache or a machine warmed
// by the other), and reported as the median with the spread of the pairs. Every figure is CPU
// seconds of the work alone: a side that cannot avoid a start-up (a process, a codec opening)
// is also measured doing a minimal amount of the same work, and that is subtracted.
//
// Every ratio is also printed as one line "RATIO|benchmark|what|median|min|max|goal|note" that
// scripts/bench.sh gathers into its table (goal: the largest ratio that meets it, "-" for none).
#include <functional>
#include <string>
#include <vector>

#include "bench_process.h"

namespace benchutil {

// CPU seconds (user plus system) of this whole process and of the calling thread.
double processCpuSeconds();
double threadCpuSeconds();

struct Spread {
  int count = 0;  // figures that were measured; failed pairs are left out
  double median = 0, min = 0, max = 0;
  bool ok() const { return count > 0; }
};
Spread spreadOf(std::vector<double> values);
// "1.23 (1.10..1.40)", or "n/a" when nothing was measured.
std::string spreadText(const Spread& s, const char* format = "%.3f");

// A side of a pair: the CPU seconds of its work, or a negative value when it failed or its work
// could not be told apart from its start-up.
using Measure = std::function<double()>;

struct PairResult {
  std::vector<double> ours, reference, ratios;  // ratios: ours / reference, one per whole pair
  Spread oursSpread() const { return spreadOf(ours); }
  Spread referenceSpread() const { return spreadOf(reference); }
  Spread ratioSpread() const { return spreadOf(ratios); }
};

// Runs `pairs` pairs (at least 3), ours first in the even pairs and the reference first in the
// odd ones. A pair where either side fails adds no ratio.
PairResult runPairs(int pairs, const Measure& ours, const Measure& reference);

// The CPU seconds of a child's work: a run of the whole command less a run of the same command
// on a minimal input (both started here, back to back), or -1 when either failed or the
// difference is not above the start-up's own variation (never a negative figure).
double childWorkCpu(const std::vector<std::string>& full, const std::vector<std::string>& startOnly,
                    const char* errPath = nullptr);

// Ours as the same difference of two in-process runs, for work that has its own start-up.
double inProcessWorkCpu(const std::function<bool()>& full, const std::function<bool()>& startOnly);

// Prints "  <what>: ours <..> s, reference <..> s, ratio <..> (goal ...)" and the RATIO line.
// goal <= 0: no goal. The figures are CPU seconds of the work.
void reportPairs(const char* benchmark, const std::string& what, const PairResult& r, double goal,
                 const std::string& note = std::string());
// The RATIO line alone, for a ratio measured some other way (a rate, a memory peak).
void reportRatio(const char* benchmark, const std::string& what, const Spread& ratio, double goal,
                 const std::string& note = std::string());

// The number of pairs a benchmark runs: BENCH_PAIRS from the environment, at least 3.
int pairCount(int fallback = 3);

}  // namespace benchutil
