#pragma once

namespace webrtc {

// What an encoded frame is, shared by the audio and the video senders and codecs.
enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

}  // namespace webrtc
