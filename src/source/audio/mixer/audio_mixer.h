#pragma once
// The audio mixer: the audio RTP packets of many participants, one input per 32-bit key, mixed
// into one stream that reaches a callback as 16-bit PCM or as packets of another codec, and
// optionally each participant's decoded audio on its own.
#include <cstdint>
#include <functional>
#include <string>

#include "audio/audio_export.h"
#include "comm/ovk_types.h"

class BRISEL_AUDIO_API IAudioMixer {
 public:
  using DataCb = std::function<void(const uint8_t* data, uint16_t len, uint32_t ts, const uint8_t* userData)>;
  using ChannelDataCb =
      std::function<void(uint32_t key, const uint8_t* data, uint16_t len, uint32_t ts, const uint8_t* userData)>;

  IAudioMixer();
  IAudioMixer(const IAudioMixer&);
  IAudioMixer& operator=(const IAudioMixer&);

  // The codec of the delivered mix and the function that receives it (empty: none).
  virtual void setCb(const vexo::ovk::AudioCodecInst& outCodec, DataCb cb) = 0;
  // Builds the engine mixing in mixedCodec. 0, or 1001. The flag has no effect.
  virtual int init(const vexo::ovk::AudioCodecInst& mixedCodec, bool flag) = 0;
  // Starts delivering the mix. 0, 1001, or 1015 before init.
  virtual int start() = 0;
  virtual void stop() = 0;
  // One RTP packet of the input key (a new key gets a channel). 0, or 1015 before init.
  virtual int inputAudio(uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel) = 0;
  // 0, 1011 for an unknown key, or the engine's failure.
  virtual int removeChannel(uint32_t key) = 0;
  virtual void setCbUserData(const uint8_t* userData) = 0;
  virtual const uint8_t* getCbUserData() = 0;
  virtual void setFlag(bool flag) = 0;
  virtual void setStatsLog(bool on) = 0;
  virtual std::string stats() = 0;
  // Each input's decoded audio in codec (empty function: none).
  virtual void setCb4Channels(ChannelDataCb cb, const vexo::ovk::AudioCodecInst& codec) = 0;

  // Null when memory runs out. destroy uninitialises and deletes (null is ignored).
  static IAudioMixer* create();
  static void destroy(IAudioMixer* mixer);
  // Ties a mixer made by create to the clock of the media it is fed (see AudioMixerImp).
  static void setMediaClock(IAudioMixer* mixer, std::function<int64_t()> mediaMs, int leadMs);
  // inputAudio of a packet that arrived at arrivalMs on that media clock (ms, at least 0),
  // whatever the clock stands at: a mixer fed from several threads places each packet where
  // its own media put it.
  static int inputAudioAt(IAudioMixer* mixer, uint32_t key, const uint8_t* rtp, uint16_t len, int recordChannel,
                          int64_t arrivalMs);
  static int setLogParams(const std::string& params, const std::string& filename);
  static int setLogParams(const std::string& params, std::function<void(const std::string&)> sink);
  static void enableLogicLog(bool on);

 protected:
  virtual ~IAudioMixer();
};
