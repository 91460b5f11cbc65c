#pragma once
// The local screen recorder's file: the chosen screen (or window) grabbed through Qt on the
// engine's thread at the recorder's frame rate, on the simulation's clock, and encoded as
// H.264 in an MP4 file with the meeting's sound in AAC; or, for a file named ".mp3", the
// sound alone in MP3. The sound is what this computer hears of the rooms it is in: the
// participants' tones by the audio mode (1 all, 2 only the local user, 3 only the others;
// 0 none, which leaves an MP4 without sound and an MP3 silent).
#include <memory>
#include <string>

#include "ovkengine/ovkengine.h"

namespace vexo {
namespace ovk {
namespace sim {

// The sound of a recording (ScreenRecordSettings::audioMode).
enum AudioMode { kAudioNone = 0, kAudioAll = 1, kAudioSelf = 2, kAudioOthers = 3 };
// The frame rates and bitrates (bit/s) a recorder accepts.
inline constexpr int kMinRecordFrameRate = 1;
inline constexpr int kMaxRecordFrameRate = 60;
inline constexpr int kMinRecordBitrate = 64000;
inline constexpr int kMaxRecordBitrate = 20000000;

struct ScreenRecordSettings {
  std::string path;
  ScreenWindow source;   // type 2: a window by its handle; otherwise a screen by its index
  int frameRate = 15;
  int bitrate = 2457600;
  int audioMode = 0;
};

class ScreenRecording {
 public:
  // Opens the file and takes the first picture; null and result 1001 when the file or an
  // encoder cannot be opened. Call on the engine's thread.
  static std::shared_ptr<ScreenRecording> start(const ScreenRecordSettings& settings, int& result);
  virtual ~ScreenRecording() = default;
  // While paused nothing is taken; the file goes on where it stopped.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Writes what the encoders hold and closes the file; 0, or 1001 when the file could not be
  // finished.
  virtual int stop() = 0;
};

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
