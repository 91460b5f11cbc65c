#pragma once
// The media-file player as programs see it: a player of a file or network stream that hands
// its audio and video out through callbacks, its two receiver sides and its records. Players
// are made and ended by the library (the statics); callbacks run on the player's threads.

#include <cstdint>
#include <functional>
#include <string>

#include "comm/ovk_types.h"
#include "vinsor_export.h"

// The audio side of a player. app is the caller's tag for a receiver: handed back with every
// callback, compared by pointer value on removal and logged as text (a NUL-terminated name).
class VINSOR_API IAudioDataListener {
 public:
  // (timestamp in samples at the rate, data, length in bytes, rate Hz, channels, app)
  using AudioFunc = std::function<void(unsigned int, const unsigned char*, unsigned int, unsigned int,
                                       unsigned int, const unsigned char*)>;

  // Replaces the main receiver; true.
  virtual bool setOutputCb(const uint8_t* app, AudioFunc func) = 0;
  virtual const uint8_t* getOutputApp() = 0;
  // Adds one more receiver (the same app may be added twice); true.
  virtual bool addOutputCb(const uint8_t* app, AudioFunc func) = 0;
  // Removes every added receiver with that app; true.
  virtual bool rmvOutputCb4Audio(const uint8_t* app) = 0;
  // The format audio is re-encoded to (PCM at its rate and channels is decoded to first); true.
  virtual bool setOutputCodec(const vexo::ovk::AudioCodecInst& codec) = 0;
  virtual ~IAudioDataListener() {}
};

// The video side of a player.
class VINSOR_API IVideoDataListener {
 public:
  // (timestamp ms, data, length, width, height, rotation, key frame, flag byte, app)
  using VideoFunc = std::function<void(unsigned int, const unsigned char*, unsigned int, unsigned int,
                                       unsigned int, int, bool, unsigned char, const unsigned char*)>;

  virtual bool setOutputCb(const uint8_t* app, VideoFunc func) = 0;
  virtual const uint8_t* getOutputApp() = 0;
  virtual bool addOutputCb(const uint8_t* app, VideoFunc func) = 0;
  virtual bool rmvOutputCb4Video(const uint8_t* app) = 0;
  // A vexo::ovk::VideoCodec; frames of another codec are re-encoded to it when needed; true.
  virtual bool setOutputCodec(int codec) = 0;
  // Re-encode even when the source codec already matches; true.
  virtual bool setForceTranscode(bool force) = 0;
  virtual ~IVideoDataListener() {}
};

class VINSOR_API IJvk2Player {
 public:
  // What a source holds; 48 bytes, copied byte for byte by the plain probe function.
  struct _PlayingInfo {
    bool realtime = false;  // a live stream
    bool hasAudio = false;
    int32_t audioCodec = 0;  // vexo::ovk::AudioCodec
    uint32_t channels = 0;
    uint32_t sampleRate = 0;  // Hz
    bool hasVideo = false;
    int32_t videoCodec = vexo::ovk::kH264;  // vexo::ovk::VideoCodec; h264 when nothing is known
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t duration = 0;  // ms
    int64_t position = 0;  // ms, the player's current position
  };

  // The player's running statistics.
  struct Stats {
    std::string name;        // "play" and the instance index
    bool realtime = false;
    uint64_t start = 0;      // the kit's millisecond clock when playing began
    uint32_t duration = 0;   // ms
    uint32_t transferred = 0;  // ms, the position reached
    uint32_t audioFrames = 0;
    uint32_t audioFps = 0;
    uint32_t audioBps = 0;
    uint32_t audioSpan = 0;  // last minus first timestamp
    uint64_t audioBytesRead = 0;
    uint32_t videoFrames = 0;
    uint32_t videoFps = 0;
    uint32_t videoBps = 0;
    uint32_t videoSpan = 0;
    uint64_t videoBytesRead = 0;
    uint32_t keyFrameInterval = 0;  // ms between the last two key frames
    uint32_t sinceKeyFrame = 0;     // ms since the last key frame
  };

  // (pointer, always null; result code, 0 for a normal end; text)
  using ResultFunc = std::function<void(void*, int, const std::string&)>;
  // (pointer, always null; current position ms)
  using ProgressFunc = std::function<void(void*, int)>;
  // (path, 0, information)
  using FileInfoFunc = std::function<void(const std::string&, int, const _PlayingInfo&)>;

  IJvk2Player() {}
  IJvk2Player(const IJvk2Player&) {}
  IJvk2Player& operator=(const IJvk2Player&) { return *this; }

  virtual std::string getName() = 0;
  // False when the key or the value is empty.
  virtual bool setConfigParam(const std::string& key, const std::string& value) = 0;
  // The value, or an empty text.
  virtual std::string getConfigParam(const std::string& key) = 0;
  // Opens the source on the caller's thread (live sources in the background); false when the
  // open failed or could not be started.
  virtual bool play(const std::string& file) = 0;
  // Opens in the background; func gets the open's result on the player's worker thread.
  virtual bool asyncPlay(const std::string& file, ResultFunc func) = 0;
  // media 0 is audio, any other value video: that medium is no longer delivered.
  virtual void pause(int media) = 0;
  virtual void pause() = 0;
  virtual void resume(int media) = 0;
  virtual void resume() = 0;
  virtual bool isMediaPaused(int media) = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() = 0;
  virtual bool isPaused() = 0;
  virtual const _PlayingInfo& getPlayingInfo() = 0;
  virtual int64_t getCurPosition() = 0;
  // False before playing, for a live source, or past the duration; a negative position is 0.
  virtual bool setCurPosition(int64_t position) = 0;
  virtual void setResultCb(ResultFunc func) = 0;
  virtual void setProgressCb(ProgressFunc func) = 0;
  virtual IAudioDataListener* getAudioDataListener() = 0;
  virtual IVideoDataListener* getVideoDataListener() = 0;
  virtual const Stats& getStats() = 0;

  // The player of that name; a second create with the same name gives the same player with
  // one more reference. Null for an empty name or when the new player cannot start.
  static IJvk2Player* create(const std::string& name);
  // Gives back one reference; the last one stops the player and ends its threads.
  static void destroy(IJvk2Player* player);
  // Probes a file or address: a live address is reported as live with audio and video and
  // opens nothing; a source that cannot be opened gives the record as far as it got.
  static _PlayingInfo getFilePlayingInfo(const std::string& path);
  // The probe on a task thread; func gets (path, 0, information) there. False for an empty
  // path or function; otherwise true once the task has finished.
  static bool asyncGetFilePlayingInfo(const std::string& path, FileInfoFunc func);
  // Once per process: thread ids and times in the kit's log lines, FFmpeg's network set-up.
  static void initUtil();
  // The library log with each line handed to sink, or written to the named file; 0 or 1001.
  static int setLogParams(const std::string& params, std::function<void(const std::string&)> sink);
  static int setLogParams(const std::string& params, const std::string& file);
  // Per-item diagnostic lines at info (on) or verbose (off).
  static void enableLogicLog(bool on);

  // "<name>[start:<time> duration:<d> tranferd:<t> [audio ...] [video ...]]".
  static std::string toString(const Stats& stats);
  // "info:[duration:<d>- <position> [audio ...] [video ...]]".
  static std::string toString(const _PlayingInfo& info);

 protected:
  virtual ~IJvk2Player() {}
};

static_assert(sizeof(IJvk2Player::_PlayingInfo) == 48, "the probe record is copied as 48 bytes");
