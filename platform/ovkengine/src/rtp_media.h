#pragma once
// Encoders that turn the simulated participants' pictures and sound into the RTP packets a
// media server would record: H.264 (payload type 96, 90 kHz clock) cut into single-unit and
// FU-A packets, and Opus (payload type 111, 48 kHz mono, 20 ms a packet). Both encode through
// libavcodec; every packet is whole (12-byte header and payload). Also the libavcodec helpers
// the engine's file and stream writers share.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace vexo {
namespace ovk {
namespace sim {

constexpr uint8_t kH264PayloadType = 96;
constexpr uint8_t kOpusPayloadType = 111;
constexpr int kOpusRate = 48000;
constexpr int kOpusPacketMs = 20;
constexpr int kOpusPacketSamples = kOpusRate * kOpusPacketMs / 1000;

// The 12-byte RTP header (version 2, no extension).
std::string rtpHeader(uint8_t payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc);

class H264RtpEncoder {
 public:
  explicit H264RtpEncoder(uint32_t ssrc) : ssrc_(ssrc) {}
  ~H264RtpEncoder();
  H264RtpEncoder(const H264RtpEncoder&) = delete;
  H264RtpEncoder& operator=(const H264RtpEncoder&) = delete;

  // Opens the encoder for even sizes; false when libavcodec has no H.264 encoder or refuses.
  bool open(int width, int height, int fps, int bitrateBps);
  // Encodes one packed I420 picture shown at timeMs; appends its RTP packets (none while the
  // encoder holds the picture back). False when the encoder failed.
  bool encode(const std::vector<uint8_t>& i420, int64_t timeMs, std::vector<std::string>& packets);

 private:
  void packetise(const uint8_t* data, int size, uint32_t timestamp, std::vector<std::string>& packets);

  const uint32_t ssrc_;
  uint16_t seq_ = 1;
  int width_ = 0;
  int height_ = 0;
  int64_t frames_ = 0;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

class OpusRtpEncoder {
 public:
  explicit OpusRtpEncoder(uint32_t ssrc) : ssrc_(ssrc) {}
  ~OpusRtpEncoder();
  OpusRtpEncoder(const OpusRtpEncoder&) = delete;
  OpusRtpEncoder& operator=(const OpusRtpEncoder&) = delete;

  bool open();
  // Encodes kOpusPacketSamples samples, the stream's 20 ms block number block; appends the RTP
  // packet that came out. Its time is the block's, counted from the first block encoded: blocks
  // left out (an export disabled for a while) keep their time on the clock, as a camera's
  // pictures do. False on failure.
  bool encode(const int16_t* samples, int64_t block, std::vector<std::string>& packets);

 private:
  const uint32_t ssrc_;
  uint16_t seq_ = 1;
  int64_t firstBlock_ = -1;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// An H.264 encoder (libx264 through libavcodec, fastest preset, no delay, no B pictures) for
// pictures stamped in milliseconds; repeatHeaders puts the parameter sets before every key
// picture, globalHeader keeps them apart for a container that wants them so. Null when
// libavcodec has no H.264 encoder or refuses the settings.
AVCodecContext* openH264Encoder(int width, int height, int fps, int bitrateBps, bool globalHeader, bool repeatHeaders);
// A picture of that size in planar YUV 4:2:0; null on failure.
AVFrame* allocPicture(int width, int height);
// Copies packed I420 (Y, then U, then V) into the frame's planes; false when it cannot be
// written.
bool fillPicture(AVFrame* frame, const uint8_t* i420, int width, int height);
// A frame of the audio encoder's frame size, sample format, rate and layout; null on failure.
AVFrame* allocSound(const AVCodecContext* enc);

// Sends frame to the encoder (null drains it) and hands every packet that comes out to take,
// which owns the packet's data until it returns. False when the encoder refuses the frame or
// fails, or take returns false.
bool encodeFrame(AVCodecContext* enc, AVFrame* frame, AVPacket* packet, const std::function<bool(AVPacket*)>& take);
// The same, writing each packet into stream of out, its time rescaled from the encoder's.
bool encodeInto(AVFormatContext* out, AVStream* stream, AVCodecContext* enc, AVFrame* frame, AVPacket* packet);
// Writes one packet of enc into stream of out, its time rescaled from the encoder's; the packet
// is blank afterwards. False when the muxer refuses it.
bool writeEncoded(AVFormatContext* out, AVStream* stream, const AVCodecContext* enc, AVPacket* packet);

// n samples of the sum of tones (Hz), each at amplitude, from sample first at rate, clipped to
// [-1, 1], as float.
void mixTones(const std::vector<double>& tones, double amplitude, int64_t first, int rate, int n, float* out);

// One 20 ms block of a participant's tone (or silence), continuing from block number index.
void toneBlock(double hz, int amplitude, int64_t index, bool sounding, int16_t* out);

}  // namespace sim
}  // namespace ovk
}  // namespace vexo
