#pragma once
// The pictures of the local screen share. While the local user publishes a screen or one of
// this program's windows, the engine photographs it at the room's screen frame rate and hands
// every picture to the render sinks attached to the share's device id and to the room's other
// participants (what they receive is kept for the test control). Everything here runs under
// Core::mu on the thread that called init, where the simulation's events run.

#include <QImage>

#include <memory>
#include <mutex>
#include <vector>

#include "room_impl.h"

namespace vexo {
namespace ovk {
namespace sim {

// A photograph of the source (a screen, or its share region, by its index in handle; a window
// by its handle), or a null image when there is nothing to photograph here or this is not the
// GUI thread.
QImage grabShareSource(const ScreenWindow& source);

// Starts photographing source for the room's published share deviceId (replacing a feed the
// room already had).
void startScreenFeed(RoomImpl* room, const ScreenWindow& source, const DeviceId& deviceId);
// Ends the room's feed; nothing when it has none.
void stopScreenFeed(RoomImpl* room);
// The room's feed runs for that device: the simulation's own test pattern must not draw it.
bool screenFeedRunning(RoomImpl* room, const DeviceId& deviceId);
// The screens a whole-screen share may show, as rectangles of the virtual desktop, the primary
// one first: the display's, or those a test laid out (test::setScreens). Empty without a display.
std::vector<QRect> shareScreens();
// Where the source lies on the screen (screen coordinates): the screen's share region, or the
// window's frame; empty when it is not on this display.
QRect shareSourceRect(const ScreenWindow& source);
// The latest picture a local share sent, for readers that must not wait for Core::mu: an
// export's worker only tries that lock, and the GUI thread may hold it for seconds on a loaded
// machine (every share step photographs the screen under it). The share replaces the picture on
// every step; a reader that kept the slot from its last look at the room takes the newest one.
class SharedPicture {
 public:
  void set(std::shared_ptr<FrameCopy> frame);
  // Null until the share's first step.
  std::shared_ptr<FrameCopy> get() const;

 private:
  mutable std::mutex mu_;  // held only to swap or copy the pointer
  std::shared_ptr<FrameCopy> frame_;  // guarded by mu_
};
// The picture slot of the local user's share of deviceId in the room roomId (what the room's
// exports record of it), or null while that share sends none. Under Core::mu.
std::shared_ptr<const SharedPicture> sharedPictureOf(const RoomId& roomId, const DeviceId& deviceId);
// picture scaled to width x height (nearest sample per plane) as packed I420 into out.
void scaleI420(const FrameCopy& picture, int width, int height, std::vector<uint8>& out);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
