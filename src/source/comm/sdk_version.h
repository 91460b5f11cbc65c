#pragma once
// Which code wrote a log and in which version.

#include <string>

namespace vexo {

// "Brisel"
std::string sdkModuleName();
// "v1.6.2"
std::string sdkVersion();
// The name and number of the platform row this build uses ("linux", 2).
std::string platformName();
int platformNumber();
// Build date and time: "Mmm dd yyyy hh:mm:ss".
std::string buildStamp();
// platform "_" version "." number, for example "linux_v1.6.2.2".
std::string sdkFullVersion();

}  // namespace vexo
