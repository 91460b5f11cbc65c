/*
 * Gives tests temporary folders, small file helpers and a way to run other programs while
 * collecting their output. A run resolves the program through the PATH search, spawns it with its
 * three standard streams on pipes, and then serves those pipes from one poll loop until they are
 * closed or the time bound is used up. After that the child is reaped and its status becomes a
 * single exit code. The time bound covers the pipe loop and the wait for the child's end together.
 */
#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen suffix over the six X's in place, so it gets a writable,
  // null-terminated copy of the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor; the error
  // is dropped.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no set order, so sorting makes the result comparable with
  // a fixed list. Subfolders are listed by name too, but not entered.
  std::sort(names.begin(), names.end());
  return names;
}

std::string findTool(const std::string& name) {
  // A name with a slash is taken as a path and never searched for in PATH, as a shell does.
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? name : std::string();
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry, as in "/usr/bin::/bin", is skipped here, though a shell would read it as the
    // current folder.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // Folders usually pass the X_OK check as well, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::optional<std::string>& stdinText, int boundMs) {
  ProcessResult result;
  if (argv.empty()) return result;
  std::string program = findTool(argv[0]);
  if (program.empty()) {
    result.err = "program not found: " + argv[0];
    return result;
  }

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from inheriting the pipe ends themselves; the dup2 copies on 0,
  // 1 and 2 stay open. If the child kept the write end of its own stdin, it would never see end of
  // file there.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]); close(inPipe[1]);
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]); close(inPipe[1]); close(outPipe[0]); close(outPipe[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while this process held a write end of the output pipes,
  // reading them would never reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    close(inPipe[1]); close(outPipe[0]); close(errPipe[0]);
    result.err = "spawn failed: " + std::string(std::strerror(rc));
    return result;
  }

  // A child that stops reading must not kill the test with SIGPIPE; the failed write is enough.
  static const bool sigpipeIgnored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

  std::string input = stdinText.value_or(std::string());
  size_t written = 0;
  int inFd = inPipe[1];
  // No text and empty text act alike: the child meets end of file on its stdin at once.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could hang both sides, with the child stuck on a full
    // output pipe that nobody is reading.
    setNonBlocking(inFd);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, boundMs));
  // What is left of the bound in ms (-1 without one); at 0 the child is killed.
  const auto leftMs = [&]() -> int {
    if (boundMs < 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  };
  const auto giveUp = [&] {
    kill(pid, SIGKILL);
    result.timedOut = true;
  };
  int outFd = outPipe[0], errFd = errPipe[0];
  char buf[65536];
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed descriptors are left out of the poll set, so each open one remembers its slot; -1
    // means not polled this round.
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) { outIdx = n; fds[n++] = {outFd, POLLIN, 0}; }
    if (errFd >= 0) { errIdx = n; fds[n++] = {errFd, POLLIN, 0}; }
    if (inFd >= 0) { inIdx = n; fds[n++] = {inFd, POLLOUT, 0}; }
    const int waitMs = leftMs();
    if (waitMs == 0) {
      giveUp();
      break;
    }
    if (poll(fds, n, waitMs) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      // One read per round, and the descriptor is closed only at end of file or on a real error,
      // so output still buffered after a hang-up is collected in later rounds.
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, result.out);
    drain(errIdx, errFd, result.err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A lasting error, such as EPIPE from a child that closed its stdin, counts as all written,
      // so that the descriptor is closed below and the loop can end.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }

  for (int fd : {outFd, errFd, inFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  pid_t ended = 0;
  // A child that closed its outputs may still run: it too is given only the rest of the bound.
  while (boundMs >= 0 && !result.timedOut && (ended = waitpid(pid, &status, WNOHANG)) == 0) {
    if (leftMs() == 0) {
      giveUp();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Blocks until the child is reaped when there is no bound or it was just killed; skipped when
  // the polling above has already reaped it.
  while (ended != pid && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention for death by signal: a child killed with SIGKILL (9) gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string sourceDir() {
  const char* v = std::getenv("PROJECT_SOURCE_DIR");
  return v ? v : "";
}

std::string binaryDir() {
  const char* v = std::getenv("PROJECT_BINARY_DIR");
  return v ? v : "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads the same as an empty one.
  if (!in) return std::string();
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace testutil
