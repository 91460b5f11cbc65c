#pragma once
#include <cstddef>

#include "rtc/audio/codec_inst.h"

namespace webrtc {
namespace acm2 {

// The codec table of the audio coding module: what a description may ask for, and which
// descriptions are valid for sending.
class ACMCodecDB {
 public:
  static constexpr int kNumCodecs = 30;
  static constexpr int kMaxNumPacketSize = 6;

  // Results of CodecNumber for a description the table refuses.
  static constexpr int kInvalidCodec = -10;
  static constexpr int kInvalidPayloadType = -30;
  static constexpr int kInvalidPacketSize = -40;
  static constexpr int kInvalidRate = -50;

  struct CodecSettings {
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    int basic_block_samples;
    int channel_support;
    bool owns_decoder;
  };

  static int NoOfCodecs() { return kNumCodecs; }
  // Copies row codec_id; 0, or -1 for an index outside the table.
  static int Codec(int codec_id, CodecInst* codec_inst);
  // Sample rate of row codec_id, -1 outside the table.
  static int CodecFreq(int codec_id);
  // Packet-size settings of row codec_id; null outside the table.
  static const CodecSettings* Settings(int codec_id);
  // Row index by name (any case), rate (-1 for any) and channel count; -1 when absent.
  static int CodecId(const char* payload_name, int frequency, int channels);
  // Row index of a valid description, or one of the negative results above.
  static int CodecNumber(const CodecInst& codec_inst);
  static bool ValidPayloadType(int payload_type);
};

}  // namespace acm2
}  // namespace webrtc
