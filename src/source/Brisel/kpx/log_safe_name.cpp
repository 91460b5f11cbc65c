#include "log_safe_name.h"

#include "RtmpPush.h"

// Only an address is masked: a file path keeps its folders, which the logs need.
std::string logSafeName(const std::string& name) {
  if (name.find("://") == std::string::npos) return name;
  return RtmpPush::maskUrl(name);
}
