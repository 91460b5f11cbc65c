#pragma once
// Plays a source through the player's plain functions and collects what comes out: the
// video frames with their times and sizes, the audio bytes with their rate and channels, and
// the result the play ends with.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IJvk2Player.h"
#include "vinsor_api.h"

namespace vinsortest {

struct VideoFrameSeen {
  uint32_t ts;
  uint32_t length;
  uint32_t width;
  uint32_t height;
  bool key;
  std::chrono::steady_clock::time_point at;  // when it came
};

struct AudioPacketSeen {
  uint32_t ts;
  uint32_t length;
  unsigned rate;
  unsigned channels;
};

class PlainCollector {
 public:
  // Makes a player of that name through createPlayer with this collector's callbacks.
  explicit PlainCollector(const std::string& name);
  ~PlainCollector();
  PlainCollector(const PlainCollector&) = delete;
  PlainCollector& operator=(const PlainCollector&) = delete;

  IJvk2Player* player() const { return player_; }
  IJvk2Player** handle() { return &player_; }

  // playFile's answer.
  bool play(const std::string& path);
  // Waits for the end of the play (the result callback); false when it did not come in time.
  bool waitEnd(int limit_ms = 60000);

  std::vector<VideoFrameSeen> video() const;
  uint64_t audioBytes() const;
  size_t audioCallbacks() const;
  unsigned audioRate() const;
  unsigned audioChannels() const;
  std::vector<uint32_t> audioTimes() const;
  std::vector<AudioPacketSeen> audio() const;
  int endCode() const { return end_code_.load(); }
  int ends() const { return ends_.load(); }
  // The first picture, packed I420, when kept.
  std::string firstPicture() const;
  // Forgets what came so far (frames, sound, ends), for the next play of the same player.
  void clear();

 private:
  static void onResult(int user, void*, int code, const char*);
  static int onAudio(int user, unsigned ts, const unsigned char* data, unsigned len, unsigned rate, unsigned channels,
                     const unsigned char*);
  static int onVideo(int user, unsigned ts, const unsigned char* data, unsigned len, unsigned w, unsigned h, int,
                     bool key, unsigned char, const unsigned char*);
  static PlainCollector* of(int user);

  int user_;
  IJvk2Player* player_ = nullptr;
  // The player's callbacks fill these on its threads while the test reads them.
  mutable std::mutex lock_;
  // guarded by lock_:
  std::vector<VideoFrameSeen> video_;
  std::string first_picture_;
  uint64_t audio_bytes_ = 0;
  size_t audio_callbacks_ = 0;
  unsigned audio_rate_ = 0;
  unsigned audio_channels_ = 0;
  std::vector<uint32_t> audio_times_;
  std::vector<AudioPacketSeen> audio_;

  std::atomic<int> end_code_{-1};
  std::atomic<int> ends_{0};
};

}  // namespace vinsortest
