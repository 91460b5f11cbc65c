/*
 * Decodes iLBC with libavcodec and encodes it with WebRTC's fixed-point library. The decoder reads
 * the mode from the payload length and reopens itself when the mode changes, while the encoder's
 * mode is fixed at construction. The encoder collects 80-sample blocks and hands the library a
 * whole packet at once, so most calls in a longer packet return nothing.
 */
#include "rtc/audio/ilbc_codecs.h"

#include <cstring>

#include "modules/audio_coding/codecs/ilbc/ilbc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace webrtc {

namespace {
// Treats any size other than 38 as a 30 ms frame, so callers must rule out 0 first.
size_t samplesPerFrame(size_t frameBytes) { return frameBytes == AudioDecoderIlbc::kBytes20Ms ? 160 : 240; }
}  // namespace

AudioDecoderIlbc::AudioDecoderIlbc() = default;

AudioDecoderIlbc::~AudioDecoderIlbc() { close(); }

size_t AudioDecoderIlbc::FrameBytes(size_t encoded_len) {
  if (encoded_len == 0) return 0;
  // A length of 76 is two 20 ms frames and 100 is two 30 ms ones; 950 divides by both and counts
  // as 20 ms.
  if (encoded_len % kBytes20Ms == 0) return kBytes20Ms;
  if (encoded_len % kBytes30Ms == 0) return kBytes30Ms;
  return 0;
}

// The libav calls set the pointers to null, so closing twice is harmless. A frameBytes_ of 0
// matches no mode, which makes the next Decode open the decoder again.
void AudioDecoderIlbc::close() {
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  frameBytes_ = 0;
}

// Starts from a new context, so the decoder's history is lost. frameBytes_ is set last and thus
// names a mode just when the decoder is really open.
bool AudioDecoderIlbc::open(size_t frameBytes) {
  close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
  if (!codec) return false;
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!ctx_ || !frame_ || !packet_) {
    close();
    return false;
  }
  ctx_->sample_rate = 8000;
  av_channel_layout_default(&ctx_->ch_layout, 1);
  // The decoder takes its mode from the frame length.
  ctx_->block_align = static_cast<int>(frameBytes);
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    close();
    return false;
  }
  frameBytes_ = frameBytes;
  return true;
}

// Begins in 30 ms mode; a 20 ms payload makes Decode switch.
int AudioDecoderIlbc::Init() { return open(kBytes30Ms) ? 0 : -1; }

int AudioDecoderIlbc::PacketDuration(const uint8_t*, size_t encoded_len) const {
  const size_t frameBytes = FrameBytes(encoded_len);
  if (frameBytes == 0) return -1;
  return static_cast<int>(encoded_len / frameBytes * samplesPerFrame(frameBytes));
}

int AudioDecoderIlbc::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_decoded_bytes,
                             int16_t* decoded, SpeechType* speech_type) {
  const size_t frameBytes = FrameBytes(encoded_len);
  if (!encoded || !decoded || frameBytes == 0) return -1;
  const size_t frames = encoded_len / frameBytes;
  const size_t perFrame = samplesPerFrame(frameBytes);
  // Comes before opening or feeding the decoder, so a short buffer leaves its state untouched. One
  // 38-byte frame needs 320 bytes.
  if (frames * perFrame * 2 > max_decoded_bytes) return -1;
  if (frameBytes != frameBytes_ && !open(frameBytes)) return -1;
  size_t total = 0;
  // Frames go in one at a time because the decoder was opened for a block of one frame.
  for (size_t f = 0; f < frames; ++f) {
    packet_->data = const_cast<uint8_t*>(encoded + f * frameBytes);
    packet_->size = static_cast<int>(frameBytes);
    const int r = avcodec_send_packet(ctx_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (r < 0) return -1;
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
      const size_t n = static_cast<size_t>(frame_->nb_samples);
      const bool fits = (total + n) * 2 <= max_decoded_bytes;
      // The decoder gives planar or packed mono as float or 16 bits, depending on its build.
      if (fits && frame_->format == AV_SAMPLE_FMT_FLT) {
        const float* in = reinterpret_cast<const float*>(frame_->data[0]);
        for (size_t i = 0; i < n; ++i) {
          float v = in[i] * 32768.0f;
          // A full-scale 1.0 becomes 32768, one above the 16-bit range, and converting that
          // without the clamp would be undefined.
          v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
          decoded[total + i] = static_cast<int16_t>(v);
        }
      } else if (fits && (frame_->format == AV_SAMPLE_FMT_S16 || frame_->format == AV_SAMPLE_FMT_S16P)) {
        std::memcpy(decoded + total, frame_->data[0], n * 2);
      } else {
        av_frame_unref(frame_);
        return -1;
      }
      total += n;
      av_frame_unref(frame_);
    }
  }
  if (speech_type) *speech_type = kSpeech;
  return static_cast<int>(total);
}

AudioEncoderIlbc::AudioEncoderIlbc(const CodecInst& c) : payload_type_(c.pltype) {
  // Returning early leaves inst_ null, which valid() reports; frame_ms_ keeps its nonzero default,
  // so MaxEncodedBytes can still divide by it.
  if (c.plfreq != 8000 || c.channels != 1) return;
  switch (c.pacsize) {
    case 160: frame_ms_ = 20; packet_ms_ = 20; break;
    case 320: frame_ms_ = 20; packet_ms_ = 40; break;
    case 240: frame_ms_ = 30; packet_ms_ = 30; break;
    case 480: frame_ms_ = 30; packet_ms_ = 60; break;
    default: return;
  }
  IlbcEncoderInstance* inst = nullptr;
  if (WebRtcIlbcfix_EncoderCreate(&inst) != 0 || !inst) return;
  if (WebRtcIlbcfix_EncoderInit(inst, static_cast<int16_t>(frame_ms_)) != 0) {
    // Freed here because inst_ is not set yet and the destructor would miss it.
    WebRtcIlbcfix_EncoderFree(inst);
    return;
  }
  inst_ = inst;
  input_buffer_.reserve(static_cast<size_t>(packet_ms_) * 8);
}

AudioEncoderIlbc::~AudioEncoderIlbc() {
  if (inst_) WebRtcIlbcfix_EncoderFree(inst_);
}

size_t AudioEncoderIlbc::MaxEncodedBytes() const {
  // For 480 samples, 60 ms over 30 ms gives two frames, 100 bytes.
  const size_t frames = static_cast<size_t>(packet_ms_ / frame_ms_);
  return frames * (frame_ms_ == 20 ? AudioDecoderIlbc::kBytes20Ms : AudioDecoderIlbc::kBytes30Ms);
}

// 38 bytes every 20 ms are 15200 bit/s; 50 bytes every 30 ms are 13333, slightly above the 13300
// the codec table uses.
int AudioEncoderIlbc::GetTargetBitrate() const { return frame_ms_ == 20 ? 15200 : 13333; }

AudioEncoder::EncodedInfo AudioEncoderIlbc::EncodeInternal(uint32_t rtp_timestamp, const int16_t* audio,
                                                           size_t max_encoded_bytes, uint8_t* encoded) {
  EncodedInfo info;
  if (!inst_) return info;
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  // 80 samples are 10 ms at 8 kHz, the length Encode has already enforced.
  input_buffer_.insert(input_buffer_.end(), audio, audio + 80);
  const size_t packetSamples = static_cast<size_t>(packet_ms_) * 8;
  if (input_buffer_.size() < packetSamples) return info;
  const size_t need = MaxEncodedBytes();
  if (max_encoded_bytes >= need) {
    // The codec takes whole frames and writes their bytes without a bound: the room was checked.
    const int n = WebRtcIlbcfix_Encode(inst_, input_buffer_.data(), packetSamples, encoded);
    if (n > 0 && static_cast<size_t>(n) <= max_encoded_bytes) {
      info.encoded_bytes = static_cast<size_t>(n);
      info.encoded_timestamp = first_timestamp_in_buffer_;
      info.payload_type = payload_type_;
    }
  }
  // Runs even when room was short or encoding failed: that packet is lost, and the next block
  // begins a new one.
  input_buffer_.clear();
  return info;
}

}  // namespace webrtc
