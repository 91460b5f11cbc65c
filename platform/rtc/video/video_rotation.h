#pragma once

namespace webrtc {

// Clockwise rotation that turns the stored picture into the one to show.
enum VideoRotation {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

// Any other angle is taken as no rotation.
inline VideoRotation ToVideoRotation(int degrees) {
  switch (degrees) {
    case 90: return kVideoRotation_90;
    case 180: return kVideoRotation_180;
    case 270: return kVideoRotation_270;
    default: return kVideoRotation_0;
  }
}

}  // namespace webrtc
