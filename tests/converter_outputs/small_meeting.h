#pragma once
// The recording the output tests convert: two small cameras at 10 pictures a second, short
// enough that a conversion at the meeting's pace ends in seconds, with or without its
// sound-only companion (a WAV file beside the main output).

#include <string>

#include "meeting_recording.h"

namespace outputstest {

enum class Companion { None, Wav };

inline recordings::MeetingRecording makeSmallMeeting(const std::string& path, int durationMs,
                                                     Companion companion) {
  recordings::MeetingOptions o;
  o.participants = 2;
  o.width = 160;
  o.height = 96;
  o.fps = 10;
  o.durationMs = durationMs;
  if (companion == Companion::Wav) o.metadata = {{"audiofile", "true"}, {"audiofiletype", "wav"}};
  return recordings::writeMeetingRecording(path, o);
}

}  // namespace outputstest
