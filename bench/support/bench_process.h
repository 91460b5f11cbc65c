#pragma once
// Runs the reference program of a benchmark (ffmpeg) without a shell and measures it.
#include <string>
#include <vector>

namespace benchutil {

struct ChildRun {
  int exitCode = -1;        // -1 when it did not start or did not exit normally
  double cpuSeconds = 0;    // user plus system time of the child
  double wallMs = 0;        // from the start to the end of the child
  long peakRssKb = 0;       // the child's own largest resident set (kB), -1 when not known
};

// Standard output is discarded; standard error goes to errPath (created or truncated), or stays
// the benchmark's own when errPath is null.
ChildRun runChild(const std::vector<std::string>& args, const char* errPath = nullptr);

}  // namespace benchutil
