#pragma once
// Records shared by the RTP receive path: the parsed RTP header with its extensions and the
// video header a payload format fills in.
#include <cstddef>
#include <cstdint>

#include "rtc/video/video_codec_interface.h"

namespace webrtc {

// The kit's RTP video types. The numbers are kept by stored state and logs.
enum RtpVideoCodecTypes : uint8_t {
  kRtpVideoNone = 0,
  kRtpVideoGeneric = 1,
  kRtpVideoVp8 = 2,
  kRtpVideoH264 = 3,
  kRtpVideoH265 = 4,
  kRtpVideoVp9 = 5,
};

enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionAudioLevel,
  kRtpExtensionTransmissionTimeOffset,
  kRtpExtensionAbsoluteSendTime,
  kRtpExtensionVideoRotation,
  kRtpExtensionTransportSequenceNumber,
};

struct RTPHeaderExtension {
  bool hasTransmissionTimeOffset = false;
  int32_t transmissionTimeOffset = 0;
  bool hasAbsoluteSendTime = false;
  uint32_t absoluteSendTime = 0;
  bool hasTransportSequenceNumber = false;
  uint16_t transportSequenceNumber = 0;
  bool hasAudioLevel = false;
  bool voiceActivity = false;
  uint8_t audioLevel = 0;
  bool hasVideoRotation = false;
  uint8_t videoRotation = 0;  // the CVO value's two low bits: quarter turns clockwise
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  uint32_t arrOfCSRCs[15] = {};
  size_t paddingLength = 0;
  size_t headerLength = 0;
  RTPHeaderExtension extension;
};

enum H264PacketizationTypes : uint8_t {
  kH264SingleNalu = 0,
  kH264StapA = 1,
  kH264FuA = 2,
};

// Also used for H.265: single NAL unit, aggregation packet, fragmentation unit.
struct RTPVideoHeaderH264 {
  uint8_t nalu_type = 0;
  H264PacketizationTypes packetization_type = kH264SingleNalu;
  // The first fragment of a fragmented unit carries no NAL header of its own: the
  // depacketiser rebuilds it here (1 byte for H.264, 2 for H.265) for the frame assembly.
  uint8_t nalu_header[2] = {0, 0};
  uint8_t nalu_header_length = 0;
};

struct RTPVideoHeaderVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;
  int16_t tl0PicIdx = -1;
  int8_t temporalIdx = -1;
  bool layerSync = false;
  int keyIdx = -1;
  int partitionId = 0;
  bool beginningOfPartition = false;
};

struct RTPVideoHeaderVP9 {
  bool inter_pic_predicted = false;
  bool flexible_mode = false;
  bool beginning_of_frame = false;
  bool end_of_frame = false;
  bool ss_data_available = false;
  int16_t picture_id = -1;
  int8_t temporal_idx = -1;
  int8_t spatial_idx = -1;
  int16_t tl0_pic_idx = -1;
};

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  VideoRotation rotation = kVideoRotation_0;
  bool isFirstPacket = false;  // the packet begins a NAL unit / frame
  bool isLastPacket = false;   // the packet ends a NAL unit / frame, as far as the format tells
  RtpVideoCodecTypes codec = kRtpVideoNone;
  RTPVideoHeaderH264 h264;
  RTPVideoHeaderVP8 vp8;
  RTPVideoHeaderVP9 vp9;
};

// What the receive path knows of one video packet.
struct WebRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kEmptyFrame;
  RTPVideoHeader type;
  int64_t ntp_time_ms = 0;
};

}  // namespace webrtc
