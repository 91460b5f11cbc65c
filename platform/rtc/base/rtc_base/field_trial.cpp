/*
 * Keeps the switches in one process-wide map that lookups and replacement reach under the same
 * mutex. Lock and map are function-local statics, created on first use.
 */
#include "rtc_base/field_trial.h"

#include <map>
#include <mutex>

namespace webrtc {
namespace field_trial {

namespace {

std::mutex& TrialLock() {
  static std::mutex lock;
  return lock;
}

// guarded by TrialLock()
std::map<std::string, std::string>& Trials() {
  static std::map<std::string, std::string> trials;
  return trials;
}

}  // namespace

std::string FindFullName(const std::string& name) {
  std::lock_guard<std::mutex> guard(TrialLock());
  auto it = Trials().find(name);
  return it == Trials().end() ? std::string() : it->second;
}

bool InitFieldTrialsFromString(const char* trials_string) {
  // Parsing fills a local map first, so a malformed text returns before the current trials are
  // touched. For "A/B/" nameEnd is 1, groupEnd is 3 and pos becomes 4, which ends the loop. A
  // repeated name keeps its last group.
  std::map<std::string, std::string> parsed;
  if (trials_string) {
    std::string text(trials_string);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nameEnd = text.find('/', pos);
      if (nameEnd == std::string::npos || nameEnd == pos) return false;
      size_t groupEnd = text.find('/', nameEnd + 1);
      if (groupEnd == std::string::npos || groupEnd == nameEnd + 1) return false;
      parsed[text.substr(pos, nameEnd - pos)] = text.substr(nameEnd + 1, groupEnd - nameEnd - 1);
      pos = groupEnd + 1;
    }
  }
  std::lock_guard<std::mutex> guard(TrialLock());
  Trials().swap(parsed);
  return true;
}

}  // namespace field_trial
}  // namespace webrtc
