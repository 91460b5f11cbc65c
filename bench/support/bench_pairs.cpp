/*
 * Turns CPU clock readings into ratios that can be compared. A benchmark hands two measuring
 * callbacks to runPairs, spreadOf reduces the collected figures to a median and a range, and
 * reportPairs prints them once for a reader and once as a RATIO line. A failed measurement travels
 * as -1 and is dropped in spreadOf, so callers need not filter. The calls share only the process's
 * CPU counter and standard output.
 */
#include "bench_pairs.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace benchutil {

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Spread spreadOf(std::vector<double> values) {
  Spread s;
  // The negated test drops NaN as well as zero and negative figures; a NaN would break the
  // ordering that the sort relies on.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0); }), values.end());
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.count = static_cast<int>(values.size());
  const size_t n = values.size();
  // An odd count takes the middle value; for 1, 2, 4, 10 the median is (2 + 4) / 2 = 3.
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

std::string spreadText(const Spread& s, const char* format) {
  if (!s.ok()) return "n/a";
  char a[32], b[32], c[32], out[128];
  std::snprintf(a, sizeof a, format, s.median);
  std::snprintf(b, sizeof b, format, s.min);
  std::snprintf(c, sizeof c, format, s.max);
  std::snprintf(out, sizeof out, "%s (%s..%s)", a, b, c);
  return out;
}

PairResult runPairs(int pairs, const Measure& ours, const Measure& reference) {
  PairResult r;
  for (int i = 0; i < std::max(3, pairs); ++i) {
    double o, f;
    if (i % 2 == 0) {
      o = ours();
      f = reference();
    } else {
      f = reference();
      o = ours();
    }
    // Failed figures are stored too, so both lists keep one entry per pair; only the ratio needs
    // both sides above zero.
    r.ours.push_back(o);
    r.reference.push_back(f);
    if (o > 0 && f > 0) r.ratios.push_back(o / f);
  }
  return r;
}

double childWorkCpu(const std::vector<std::string>& full, const std::vector<std::string>& startOnly,
                    const char* errPath) {
  const ChildRun all = runChild(full, errPath);
  const ChildRun start = runChild(startOnly, errPath);
  if (all.exitCode != 0 || start.exitCode != 0) return -1;
  // A full run of 2.5 s and a start-up run of 0.3 s leave 2.2 s of work.
  const double work = all.cpuSeconds - start.cpuSeconds;
  return work > 0 ? work : -1;
}

double inProcessWorkCpu(const std::function<bool()>& full, const std::function<bool()>& startOnly) {
  const double a = processCpuSeconds();
  if (!full()) return -1;
  const double b = processCpuSeconds();
  if (!startOnly()) return -1;
  const double c = processCpuSeconds();
  // Readings of 1.0, 4.0 and 4.5 give (3.0) - (0.5) = 2.5 s.
  const double work = (b - a) - (c - b);
  return work > 0 ? work : -1;
}

void reportRatio(const char* benchmark, const std::string& what, const Spread& ratio, double goal,
                 const std::string& note) {
  char goalText[32] = "-";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, "%.2f", goal);
  if (ratio.ok())
    std::printf("RATIO|%s|%s|%.3f|%.3f|%.3f|%s|%s\n", benchmark, what.c_str(), ratio.median, ratio.min, ratio.max,
                goalText, note.c_str());
  else
    std::printf("RATIO|%s|%s|n/a|n/a|n/a|%s|%s\n", benchmark, what.c_str(), goalText, note.c_str());
  std::fflush(stdout);
}

void reportPairs(const char* benchmark, const std::string& what, const PairResult& r, double goal,
                 const std::string& note) {
  std::printf("  %s: ours %s s, reference %s s, ratio %s over %d pairs%s\n", what.c_str(),
              spreadText(r.oursSpread()).c_str(), spreadText(r.referenceSpread()).c_str(),
              spreadText(r.ratioSpread()).c_str(), static_cast<int>(r.ours.size()),
              goal > 0 ? (" (goal: ratio at most " + std::to_string(goal).substr(0, 4) + ")").c_str() : "");
  reportRatio(benchmark, what, r.ratioSpread(), goal, note);
}

int pairCount(int fallback) {
  const char* env = std::getenv("BENCH_PAIRS");
  // atoi gives 0 for text that is not a number, and the floor below turns that into 3.
  const int n = env ? std::atoi(env) : fallback;
  return std::max(3, n);
}

}  // namespace benchutil
