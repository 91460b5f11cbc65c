#pragma once
#include <cstddef>
#include <cstdint>

namespace webrtc {

// An audio encoder fed in 10 ms blocks. An encoder that puts several blocks into one packet
// gives bytes only on the block that completes the packet.
class AudioEncoder {
 public:
  struct EncodedInfo {
    size_t encoded_bytes = 0;
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool speech = true;
  };

  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  virtual size_t MaxEncodedBytes() const = 0;
  virtual int RtpTimestampRateHz() const { return SampleRateHz(); }
  virtual int Num10MsFramesInNextPacket() const = 0;
  virtual int Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;
  virtual void SetTargetBitrate(int bits_per_second) {}
  virtual void SetProjectedPacketLossRate(double fraction) {}

  // Encodes one 10 ms block of interleaved samples (SampleRateHz() / 100 per channel); a
  // block of any other length gives nothing. encoded has max_encoded_bytes of room.
  EncodedInfo Encode(uint32_t rtp_timestamp, const int16_t* audio, size_t num_samples_per_channel,
                     size_t max_encoded_bytes, uint8_t* encoded);

 protected:
  virtual EncodedInfo EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                                     size_t max_encoded_bytes, uint8_t* encoded) = 0;
};

}  // namespace webrtc
