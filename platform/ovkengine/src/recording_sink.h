#pragma once
// Where an export's RTP packets go: a recording file (.kpx) written through brisel's writer,
// or a live mixed stream that brisel's real-time exporter converts and pushes over RTMP. The
// sinks live in a file of their own because brisel's headers and the engine's declare
// types of the same names; nothing of either crosses this interface.
//
// Streams are announced by mid and SSRC; a video is placed in the merged picture (fractions,
// origin top left) and can be placed again or taken out. Calls come from one thread.
#include <cstdint>
#include <memory>
#include <string>

namespace vexo {
namespace ovk {
namespace sim {

class RecordingSink {
 public:
  virtual ~RecordingSink() = default;
  // 0, or the writer's result code.
  virtual int placeVideo(const std::string& mid, uint32_t ssrc, uint16_t zOrder, float x, float y, float w, float h) = 0;
  virtual int removeVideo(const std::string& mid) = 0;
  virtual int addAudio(const std::string& mid, uint32_t ssrc) = 0;
  // One whole RTP packet; kind 1 audio, 2 video.
  virtual int push(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length) = 0;
  // Finishes the output: the recording file is complete, or the live stream has sent what it
  // was given. Idempotent.
  virtual void close() = 0;
};

// A recording file with a merged picture of width x height; null when it cannot be created.
std::unique_ptr<RecordingSink> openRecordingFile(const std::string& path, const std::string& roomId, int width,
                                                 int height);
// A live stream of the merged picture and mixed sound to an rtmp:// address; null when the
// converter cannot be made.
std::unique_ptr<RecordingSink> openLiveStream(const std::string& url, const std::string& roomId, int width,
                                              int height);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
