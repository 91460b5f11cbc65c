#pragma once
// The voice engine, receive side: channels that take RTP from an external transport, a
// playout mix of all playing channels pulled by the audio-device module, and playout
// recordings of one channel or of the mix. Sending, RTCP, NACK and audio processing are
// switches that are accepted and do nothing: nothing here ever sends.
#include <cstddef>
#include <cstdint>

#include "rtc/audio/codec_inst.h"
#include "rtc/voice/audio_device.h"
#include "rtc/voice/config.h"
#include "rtc/voice/playout_recorder.h"
#include "rtc/voice/voice_codec_set.h"

namespace webrtc {

// Engine error codes (LastError) and observer codes.
enum VoiceEngineError {
  VE_CHANNEL_NOT_VALID = 8002,
  VE_INVALID_ARGUMENT = 8005,
  VE_ALREADY_INITED = 8025,
  VE_NOT_INITED = 8026,
  VE_CHANNEL_NOT_CREATED = 8029,
  VE_INVALID_PLNAME = 8033,
  VE_RECEIVE_PACKET_TIMEOUT = 8035,
  VE_SATURATION_WARNING = 8108,
  VE_AUDIO_DEVICE_MODULE_ERROR = 9010,
  VE_CANNOT_START_PLAYOUT = 9030,
  VE_BAD_FILE = 10005,
};

class Transport {
 public:
  virtual int SendPacket(int channel, const void* data, size_t len) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, size_t len) = 0;

 protected:
  virtual ~Transport() {}
};

class VoiceEngineObserver {
 public:
  // Called on the engine's threads (the playout thread for mix warnings).
  virtual void CallbackOnError(int channel, int errCode) = 0;

 protected:
  virtual ~VoiceEngineObserver() {}
};

class VoiceEngine {
 public:
  static VoiceEngine* Create();
  // Deletes the engine and clears the pointer; false when interfaces are still held.
  static bool Delete(VoiceEngine*& voiceEngine);
  // The codec set of engines made from now on (null: the kit's own). The set must outlive them.
  static void SetCodecSet(const VoiceCodecSet* codecs);

 protected:
  VoiceEngine() {}
  virtual ~VoiceEngine() {}
};

class VoEBase {
 public:
  static VoEBase* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  virtual int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) = 0;
  virtual int DeRegisterVoiceEngineObserver() = 0;
  // The engine holds a reference to the module until Terminate. Without a module there is
  // no device to play on here: -1.
  virtual int Init(AudioDeviceModule* external_adm = nullptr, void* audioproc = nullptr) = 0;
  virtual int Terminate() = 0;
  virtual int CreateChannel() = 0;
  virtual int CreateChannel(const Config& config) = 0;
  virtual int DeleteChannel(int channel) = 0;
  virtual int StartReceive(int channel) = 0;
  virtual int StopReceive(int channel) = 0;
  // Adds the channel to the playout mix and starts the device's playout when it is idle.
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  virtual int GetVersion(char* version, size_t size) = 0;
  virtual int LastError() = 0;

 protected:
  virtual ~VoEBase() {}
};

class VoENetwork {
 public:
  static VoENetwork* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
  virtual int DeRegisterExternalTransport(int channel) = 0;
  virtual int ReceivedRTPPacket(int channel, const void* data, size_t length) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, size_t length) = 0;

 protected:
  virtual ~VoENetwork() {}
};

class VoERTP_RTCP {
 public:
  static VoERTP_RTCP* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  virtual int SetReceiveAudioLevelIndicationStatus(int channel, bool enable, unsigned char id) = 0;
  virtual int SetReceiveAbsoluteSenderTimeStatus(int channel, bool enable, unsigned char id) = 0;
  virtual int SetNACKStatus(int channel, bool enable, int maxNoPackets) = 0;
  virtual int SetRTCPStatus(int channel, bool enable) = 0;

 protected:
  virtual ~VoERTP_RTCP() {}
};

class VoEFile {
 public:
  static VoEFile* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  // Records the playout of one channel, or of the whole mix for channel -1, into the stream
  // in the compression's format (L16 when none is given: the mix's own rate and channels).
  virtual int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression = nullptr,
                                    int maxSizeBytes = -1) = 0;
  virtual int StopRecordingPlayout(int channel) = 0;

 protected:
  virtual ~VoEFile() {}
};

class VoECodec {
 public:
  static VoECodec* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;

 protected:
  virtual ~VoECodec() {}
};

enum NsModes { kNsUnchanged = 0, kNsDefault };
enum AgcModes { kAgcUnchanged = 0, kAgcDefault };
enum EcModes { kEcUnchanged = 0, kEcDefault };

class VoEAudioProcessing {
 public:
  static VoEAudioProcessing* GetInterface(VoiceEngine* voiceEngine);
  virtual int Release() = 0;

  virtual int SetNsStatus(bool enable, NsModes mode = kNsUnchanged) = 0;
  virtual int SetAgcStatus(bool enable, AgcModes mode = kAgcUnchanged) = 0;
  virtual int SetEcStatus(bool enable, EcModes mode = kEcUnchanged) = 0;
  virtual int SetEcMetricsStatus(bool enable) = 0;
  virtual int EnableHighPassFilter(bool enable) = 0;
  virtual int EnableDriftCompensation(bool enable) = 0;
  virtual int SetTypingDetectionStatus(bool enable) = 0;
  virtual void EnableStereoChannelSwapping(bool enable) = 0;

 protected:
  virtual ~VoEAudioProcessing() {}
};

}  // namespace webrtc
