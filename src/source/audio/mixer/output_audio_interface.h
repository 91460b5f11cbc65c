#pragma once
// The mixer's side of the simulated sound card: the card asks it for the playout format and
// tells it about every frame it played.
#include <cstddef>

class OutputAudioInterface {
 public:
  // Sample rate, channel count and frame duration (ms, a multiple of 10) of the playout.
  virtual bool getPlayoutFormat(int& sampleRate, int& channels, int& frameMs) = 0;
  // One frame of playout (frameMs of interleaved 16-bit samples).
  virtual void onPlayoutFrame(int sampleRate, int channels, const void* data, size_t bytes) = 0;
  virtual ~OutputAudioInterface() {}
};
