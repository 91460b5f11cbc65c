/*
 * Answers which module, version and platform a log comes from, out of constants fixed at build
 * time. One constant index picks the platform row, and both platform functions read it. The full
 * version joins that row with the version text.
 */
#include "comm/sdk_version.h"

#include <cstddef>

#include "comm/comm_utils.h"

namespace vexo {

namespace {

struct PlatformRow {
  const char* name;
  int number;
};

const PlatformRow kPlatforms[] = {{"win", 1}, {"linux", 2}, {"android", 1}, {"osx", 1}, {"ios", 1}};
// This build runs on Linux.
const size_t kPlatformIndex = 1;

const char kModuleName[] = "Brisel";
const char kVersion[] = "v1.6.2";

}  // namespace

std::string sdkModuleName() { return kModuleName; }

std::string sdkVersion() { return kVersion; }

std::string platformName() { return kPlatforms[kPlatformIndex].name; }

int platformNumber() { return kPlatforms[kPlatformIndex].number; }

std::string buildStamp() {
  char buf[64];
  // The compiler fills in both macros when it compiles this file, so a build that reuses its
  // object keeps the old stamp.
  formatToBuffer(buf, sizeof buf, "%s %s", __DATE__, __TIME__);
  return buf;
}

std::string sdkFullVersion() {
  char buf[64];
  formatToBuffer(buf, sizeof buf, "%s_%s.%d", platformName().c_str(), kVersion, platformNumber());
  return buf;
}

}  // namespace vexo
