#include "bench_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace benchutil {

namespace {
constexpr const char* kTimeProgram = "/usr/bin/time";
}  // namespace

ChildRun runChild(const std::vector<std::string>& commandLine, const char* errPath) {
  ChildRun run;
  if (commandLine.empty()) return run;
  // A child started from this process takes this process's own peak memory as its starting
  // peak (the kernel keeps the larger of the two across exec), so its peak is told by GNU
  // time, whose own small memory is all its child inherits. CPU seconds still come from wait4
  // (time's own share is a few milliseconds).
  std::vector<std::string> args = commandLine;
  char peakPath[] = "/tmp/bench_peak_XXXXXX";
  int peakFd = -1;
  if (access(kTimeProgram, X_OK) == 0 && (peakFd = mkstemp(peakPath)) >= 0) {
    close(peakFd);
    args.insert(args.begin(), {kTimeProgram, "-q", "-f", "%M", "-o", peakPath});
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errPath) posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.peakRssKb = usage.ru_maxrss;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (peakFd >= 0) {
    long told = -1;
    if (FILE* f = std::fopen(peakPath, "r")) {
      if (std::fscanf(f, "%ld", &told) != 1) told = -1;
      std::fclose(f);
    }
    std::remove(peakPath);
    run.peakRssKb = told > 0 ? told : -1;
  }
  return run;
}

}  // namespace benchutil
