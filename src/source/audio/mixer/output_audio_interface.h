#pragma once
// The mixer's side of the simulated sound card: the card asks it for the playout format and
// tells it about every frame it played.
#include <cstddef>
#include <cstdint>

class OutputAudioInterface {
 public:
  // Sample rate, channel count and frame duration (ms, a multiple of 10) of the playout.
  virtual bool getPlayoutFormat(int& sampleRate, int& channels, int& frameMs) = 0;
  // One frame of playout (frameMs of interleaved 16-bit samples).
  virtual void onPlayoutFrame(int sampleRate, int channels, const void* data, size_t bytes) = 0;
  // Whether the next frame may be played now, playedMs having been played since playout
  // started. A mixer fed from a recording faster or slower than real time holds the card back
  // until the media of the next frame are in; the card keeps its pace otherwise.
  virtual bool mayPlayout(uint64_t playedMs) { return true; }
  virtual ~OutputAudioInterface() {}
};
