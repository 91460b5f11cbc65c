#pragma once
// Real-time exporters: media that arrive piece by piece (the RTP packets of several streams,
// with their layout) are written into a recording through the container's writer, and the
// growing recording can be converted at the same time. StreamExporter writes; RealtimeExporter
// adds the converter that reads the recording; MixerRealtimeExporter writes a memory recording
// and runs a mixed converter on it whose output is named after the recording (an "rtmp://"
// address or a file path).
//
// The owner calls init, start and uninit from one thread; addVideo, addAudio and push_data may
// come from the threads that read the input while the converter follows the recording.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "IKpx2Player.h"
#include "IKpxFile.h"
#include "IKpxTransfer.h"
#include "MediaFile.h"
#include "brisel_export.h"
#include "comm/ovk_types.h"

class BRISEL_API StreamExporter {
 public:
  // The view initWithPath gives the recording.
  static constexpr int kDefaultViewWidth = 1280;
  static constexpr int kDefaultViewHeight = 720;

  StreamExporter();
  StreamExporter(const StreamExporter&) = delete;
  StreamExporter& operator=(const StreamExporter&) = delete;
  // Releases nothing: owners call uninit first.
  virtual ~StreamExporter();

  // The base does nothing and answers 0.
  virtual int start() { return 0; }
  virtual void uninit();
  // Opens the recording name for writing with the room's metadata, RTP storage for audio and
  // video and, when both sides are above 0, the view size ("mergeview"; each 8..4096).
  // 1008 for a view out of range, 1001 when the recording cannot be made; 0 otherwise.
  virtual int init(const std::string& name, const std::string& roomId, int viewWidth, int viewHeight,
                   const std::string& layout);
  // init with a 1280 x 720 view; 1008 for an empty path.
  int initWithPath(const std::string& path, const std::string& roomId, int, int, const std::string& layout);
  // Announces a video stream and places it in the view (fractions); 1008 for an empty mid or
  // without a recording; otherwise the writer's result for the "video-add" record.
  int addVideo(uint32_t ssrc, uint16_t index, float x, float y, float w, float h, uint16_t videoType,
               std::string mid, std::string description);
  // Announces an audio stream; the same results as addVideo.
  int addAudio(uint32_t ssrc, std::string mid, std::string info);
  // One RTP packet of the stream ssrc (kind 1 audio, 2 video); 1008 without a recording.
  int push_data(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length);
  // The same with the packet's own time (ms on the writer's clock) as its item's time.
  int push_data(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, uint32_t time);
  // The writer's mix follows the media clock (IKpxWriter::setMixClock); 1008 without a recording.
  int setMixClock(std::function<uint32_t()> mediaTime);
  // Waits for the writer's mix to reach time (IKpxWriter::waitForMix); false without a recording.
  bool waitForMix(uint32_t time, int stillMs);

  const std::string& name() const { return name_; }
  bool isMemory() const { return isMemory_; }

 protected:
  // 1008 (and the failed-check line) for an empty mid or without a recording; writerLock_ held.
  int checkStream(const char* method, const std::string& mid);
  // Adds metadata to the recording while it is open; 1008 without one.
  int addMetaData(const std::string& tag, const std::string& value);
  // push_data with the item's time, or (time below 0) the moment it is written.
  int push(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, int64_t time);

  // Guards writer_ against a release while a reading thread pushes.
  std::mutex writerLock_;
  IKpxWriter* writer_ = nullptr;  // guarded by writerLock_
  bool isMemory_ = false;
  std::string name_;
};

class BRISEL_API RealtimeExporter : public StreamExporter {
 public:
  // How long uninit lets the converter finish what the closed recording still holds.
  static constexpr int kMaxFinishMs = 60000;
  static constexpr int kFinishPollMs = 10;

  RealtimeExporter();
  ~RealtimeExporter() override;

  // Runs the converter over the recording (unless delayed); 1015 without a converter.
  int start() override;
  // Closes the recording; a converter still transferring converts what the recording holds
  // to its end before it is destroyed.
  void uninit() override;
  // Closes the recording and tells a transferring converter that nothing more will come: it
  // ends once it has read what the recording holds. Returns at once.
  void closeRecording();
  // Waits until the converter has ended its transfer (at most kMaxFinishMs, then a warning).
  void waitForConverter();
  // Hands the exporter's settings to the converter and the recording; 0.
  virtual int applyConverterSettings();
  // start then makes and configures the converter but leaves it idle.
  void setDelayTransfer();

  IKpxTransfer* converter() const { return converter_; }

  IKpxTransfer::FileCreatedCb fileCreatedCb;
  bool jsonDescfile = false;
  std::string backupValue;

 protected:
  IKpxTransfer* converter_ = nullptr;
  bool delayTransfer_ = false;
};

class BRISEL_API MixerRealtimeExporter : public RealtimeExporter {
 public:
  MixerRealtimeExporter();
  ~MixerRealtimeExporter() override;

  // The memory recording's init, whose writer then mixes the users' audio itself.
  int init(const std::string& name, const std::string& roomId, int viewWidth, int viewHeight,
           const std::string& layout) override;
  // Makes a mixed converter on the memory recording, configures it and its output (a live
  // stream for an "rtmp://" name, else a file of that name) and starts it unless delayed.
  // 1001 when the converter cannot be made.
  int start() override;

  IKpx2Player* player() const { return static_cast<IKpx2Player*>(converter_); }

  bool audioAlone = false;
  bool placeholderVideo = false;
  MediaFormat audioAloneFormat = mp4;
  vexo::ovk::AudioCodecInst audioCodec;
  void* callbackAppData = nullptr;
  IKpx2Player::AudioCb audioCallback;
  IKpx2Player::VideoCb videoCallback;
  int outputKind = 0;  // 0 file, 1 live stream, 3 callbacks
  bool mixSoleVideo = false;
  int keyframeSpan = 0;  // ms; 0 keeps the converter's
  bool audioOnly = false;
  bool mixSoleForFile = true;
};
