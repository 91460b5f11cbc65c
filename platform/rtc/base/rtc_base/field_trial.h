#pragma once
// Field trials: named experiment switches given as one text "Name1/Group1/Name2/Group2/".
// None is set unless InitFieldTrialsFromString is called, so every lookup answers "".

#include <string>

namespace webrtc {
namespace field_trial {

// The group of the named trial, or "" when it is not set.
std::string FindFullName(const std::string& name);

// True when the group of the trial starts with "Enabled".
inline bool IsEnabled(const char* name) { return FindFullName(name).rfind("Enabled", 0) == 0; }

// True when the group of the trial starts with "Disabled".
inline bool IsDisabled(const char* name) { return FindFullName(name).rfind("Disabled", 0) == 0; }

// Replaces the trials by those of the text (null clears them). A text that is not made of
// name/group pairs, each followed by "/", sets nothing and returns false.
bool InitFieldTrialsFromString(const char* trials_string);

}  // namespace field_trial
}  // namespace webrtc
