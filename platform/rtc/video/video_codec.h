#pragma once
// The codec settings record shared by every encoder and decoder, and the default settings of
// each codec type.
#include <cstdint>

namespace webrtc {

inline namespace video_options {
class Config;
}

enum VideoCodecType {
  kVideoCodecVP8,
  kVideoCodecVP9,
  kVideoCodecH264,
  kVideoCodecH265,
  kVideoCodecI420,
  kVideoCodecRED,
  kVideoCodecULPFEC,
  kVideoCodecGeneric,
  kVideoCodecUnknown
};

enum VideoCodecMode { kRealtimeVideo, kScreensharing };

enum VideoCodecComplexity {
  kComplexityNormal = 0,
  kComplexityHigh = 1,
  kComplexityHigher = 2,
  kComplexityMax = 3
};

enum VP8ResilienceMode { kResilienceOff, kResilientStream, kResilientFrames };

enum H264Profile { kProfileBase, kProfileMain };

struct VideoCodecVP8 {
  VideoCodecComplexity complexity;
  VP8ResilienceMode resilience;
  unsigned char numberOfTemporalLayers;
  bool denoisingOn;
  bool errorConcealmentOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int keyFrameInterval;
};

struct VideoCodecVP9 {
  VideoCodecComplexity complexity;
  int resilience;
  unsigned char numberOfTemporalLayers;
  bool denoisingOn;
  bool frameDroppingOn;
  int keyFrameInterval;
  bool adaptiveQpMode;
  bool automaticResizeOn;
  unsigned char numberOfSpatialLayers;
  bool flexibleMode;
};

struct VideoCodecH264 {
  bool frameDroppingOn;
  int keyFrameInterval;
  H264Profile profile;
};

struct VideoCodecH265 {
  bool frameDroppingOn;
  int keyFrameInterval;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecVP9 VP9;
  VideoCodecH264 H264;
  VideoCodecH265 H265;
};

constexpr int kPayloadNameSize = 32;
constexpr int kMaxSimulcastStreams = 4;

struct SimulcastStream {
  unsigned short width;
  unsigned short height;
  unsigned char numberOfTemporalLayers;
  unsigned int maxBitrate;     // kbit/s
  unsigned int targetBitrate;  // kbit/s
  unsigned int minBitrate;     // kbit/s
  unsigned int qpMax;

  bool operator==(const SimulcastStream& o) const {
    return width == o.width && height == o.height &&
           numberOfTemporalLayers == o.numberOfTemporalLayers && maxBitrate == o.maxBitrate &&
           targetBitrate == o.targetBitrate && minBitrate == o.minBitrate && qpMax == o.qpMax;
  }
  bool operator!=(const SimulcastStream& o) const { return !(*this == o); }
};

struct VideoCodec {
  VideoCodecType codecType;
  char plName[kPayloadNameSize];
  unsigned char plType;

  unsigned short width;
  unsigned short height;

  unsigned int startBitrate;   // kbit/s
  unsigned int maxBitrate;     // kbit/s
  unsigned int minBitrate;     // kbit/s
  unsigned int targetBitrate;  // kbit/s

  unsigned char maxFramerate;
  unsigned int qpMax;

  VideoCodecUnion codecSpecific;

  unsigned char numberOfSimulcastStreams;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];

  VideoCodecMode mode;

  // Optional settings the caller keeps alive for as long as the codec uses them; not owned.
  const Config* extra_options;

  VideoCodec();
  // Compares every field except extra_options; the codec-specific part as its type's record.
  bool operator==(const VideoCodec& other) const;
  bool operator!=(const VideoCodec& other) const { return !(*this == other); }
};

// The default settings of each codec type the kit knows.
class VideoCodingModule {
 public:
  static int NumberOfCodecs();
  // Defaults of the list entry at index; false past the end or without settings.
  static bool Codec(int list_id, VideoCodec* settings);
  // Defaults of the codec type; false for a type without defaults.
  static bool Codec(VideoCodecType type, VideoCodec* settings);
};

}  // namespace webrtc
