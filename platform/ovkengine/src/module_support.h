// What every module of a room shares: the limits and small rules more than one module applies
// to what a caller hands in. Only the module files include this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ovkengine/ovk_types.h"

#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

// Longest chat text or user data a caller may hand in.
inline constexpr size_t kMaxTextBytes = 4096;
// Longest device or board id a caller may hand in.
inline constexpr size_t kMaxIdBytes = 128;

// Longest user or board name a caller may hand in.
inline constexpr size_t kMaxNameBytes = 256;
// Most windows a share may leave out.
inline constexpr size_t kMaxExcludedWindows = 256;
// Loudest microphone or speaker volume.
inline constexpr uint32 kMaxVolume = 255;
// Most exports a room runs at once.
inline constexpr size_t kMaxExports = 8;
// ExporterInfo::state of a running, a paused and a failed export.
inline constexpr int kExportRunning = 1;
inline constexpr int kExportPaused = 2;
inline constexpr int kExportFailed = 4;

// ScreenWindow::type of a whole screen and of an application window; only a whole screen of a
// desktop platform can be controlled from afar.
inline constexpr int kShareWholeScreen = 1;
inline constexpr int kShareWindow = 2;

// The subscribe qualities the engine serves; any other asked for is mapped by normalQuality.
inline constexpr int kQualityLow = 1;
inline constexpr int kQualityMedium = 2;
inline constexpr int kQualityAsked3 = 3;  // served as kQualityMedium
inline constexpr int kQualityHigh = 4;

// The quality a subscription gets for the one asked for; 0 when none fits.
inline int normalQuality(int q) {
  if (q == kQualityLow || q == kQualityMedium || q == kQualityHigh) return q;
  if (q == kQualityAsked3) return kQualityMedium;
  return 0;
}

// The list's current device, or its first when the current one is gone; a blank device for an
// empty list.
template <class Device>
Device currentDevice(const std::vector<Device>& list, const DeviceId& current) {
  for (const Device& d : list)
    if (d.id == current) return d;
  return list.empty() ? Device() : list.front();
}

// Makes id the current device; kErrDeviceNotFound when the list has no device of that id.
template <class Device>
Result selectDevice(const std::vector<Device>& list, DeviceId& current, const DeviceId& id) {
  for (const Device& d : list) {
    if (d.id == id) {
      current = id;
      return kOk;
    }
  }
  return kErrDeviceNotFound;
}

// Whether a user's platform is a desktop one (not a phone or tablet).
inline bool isPcPlatform(const std::string& p) { return p != "android" && p != "ios"; }

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
