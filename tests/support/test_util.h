#pragma once
// Small helpers shared by the tests of every area: temporary folders, child processes run
// without a shell, the real media tools and the source and build folders of the project.

#include <optional>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

struct ProcessResult {
  int exitCode = -1;       // the child's exit status; 128 + n when signal n ended it; -1 when it did not start
  std::string out;         // everything the child wrote to standard output
  std::string err;         // everything the child wrote to standard error
  bool timedOut = false;   // it had not ended within the bound, and was killed (SIGKILL)
};

// Runs argv[0] (searched in PATH when it holds no "/") with the given arguments, feeds it the
// optional standard input and waits for it to end: for ever, or with boundMs given, at most that
// long (then it is killed and timedOut set, with what it wrote so far). No shell is involved.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::optional<std::string>& stdinText = std::nullopt, int boundMs = -1);

// Full path of a program found in PATH, or an empty text.
std::string findTool(const std::string& name);

// The names of the entries of a folder, sorted: what a test compares with the files it expects.
std::vector<std::string> filesIn(const std::string& folder);

// The project's source and build folders, from PROJECT_SOURCE_DIR and PROJECT_BINARY_DIR
// (set by CTest); empty when unset.
std::string sourceDir();
std::string binaryDir();

// Whole content of a file (empty when it cannot be read) and writing one (true on success).
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);

// Whether the tests run under AddressSanitizer, for the few checks that cannot hold there: it
// keeps SIGSEGV for its own report, and holds freed memory back in quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Whether the tests run under ThreadSanitizer, whose shadow of every byte touched makes a
// process's resident size no measure of what the code allocates.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace testutil
