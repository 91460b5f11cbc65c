/*
 * Codes and decodes G.722 through libavcodec, with a separate mono coder for each channel because
 * the codec adapts to the signal it has seen. The encoder gathers 10 ms blocks until a packet is
 * full, pulls the channels apart, codes them one by one and interleaves the resulting bytes; the
 * decoder runs the same path backwards. Coder state carries over between calls, so audio and
 * payloads must arrive in order. Constructors cannot report a failed open: it shows in valid() for
 * the encoder and in Init() for the decoder.
 */
#include "rtc/audio/g722_codecs.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace webrtc {

// One mono G.722 coder of libavcodec, encoder or decoder.
class G722Channel {
 public:
  // Any early return leaves ok_ false, and the destructor releases whatever was allocated by then.
  // A decoder passes 0 for frame_samples, which is used for encoding alone.
  G722Channel(bool encoder, int frame_samples) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722)
                                   : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return;
    ctx_->sample_rate = 16000;
    ctx_->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    // Must be set before the codec is opened, since the encoder settles its frame length there.
    if (encoder) ctx_->frame_size = frame_samples;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return;
    }
    if (encoder) {
      // One frame buffer for the coder's life; each packet is the same length.
      frame_->nb_samples = frame_samples;
      frame_->format = AV_SAMPLE_FMT_S16;
      frame_->sample_rate = 16000;
      av_channel_layout_default(&frame_->ch_layout, 1);
      if (av_frame_get_buffer(frame_, 0) < 0) return;
      frame_samples_ = frame_samples;
    }
    ok_ = true;
  }
  ~G722Channel() {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  G722Channel(const G722Channel&) = delete;
  G722Channel& operator=(const G722Channel&) = delete;

  bool ok() const { return ok_; }

  // samples -> samples / 2 bytes; false on a codec error.
  bool encode(const int16_t* samples, int count, uint8_t* out) {
    // The encoder may still hold a reference to the frame sent last time; making it writable gives
    // this call its own buffer instead of changing samples in use.
    if (count != frame_samples_ || av_frame_make_writable(frame_) < 0) return false;
    memcpy(frame_->data[0], samples, static_cast<size_t>(count) * 2);
    if (avcodec_send_frame(ctx_, frame_) < 0 || avcodec_receive_packet(ctx_, packet_) < 0) return false;
    // Four bits per sample put two samples in a byte, so 320 samples must give 160 bytes. The size
    // is compared before the copy because out has room for just that much.
    const bool fits = packet_->size == count / 2;
    if (fits) memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
    av_packet_unref(packet_);
    return fits;
  }

  // bytes -> 2 x bytes samples; -1 on a codec error or when room is short.
  int decode(const uint8_t* bytes, int count, int16_t* out, size_t room_samples) {
    // The packet borrows the caller's bytes without owning them. The pointer is cleared right
    // after sending, so no later packet call can touch memory that may be gone.
    packet_->data = const_cast<uint8_t*>(bytes);
    packet_->size = count;
    const int r = avcodec_send_packet(ctx_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (r < 0) return -1;
    int total = 0;
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
      const size_t n = static_cast<size_t>(frame_->nb_samples);
      // Checked per frame before copying, so out is not overrun even if the codec gives more than
      // expected.
      if (total + n > room_samples) {
        av_frame_unref(frame_);
        return -1;
      }
      memcpy(out + total, frame_->data[0], n * 2);
      total += static_cast<int>(n);
      av_frame_unref(frame_);
    }
    return total;
  }

  void reset() {
    // ctx_ is null after a failed open.
    if (ctx_) avcodec_flush_buffers(ctx_);
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frame_samples_ = 0;
  bool ok_ = false;
};

AudioEncoderG722::AudioEncoderG722(const CodecInst& c)
    : num_channels_(c.channels > 1 ? 2 : 1), payload_type_(c.pltype) {
  // 16 samples make a millisecond: a pacsize of 320 is 20 ms, two blocks, and a frame of 320
  // samples per channel. Sizes between whole blocks round down, and anything under 10 ms becomes
  // one block.
  const int ms = c.pacsize / 16;
  num_10ms_frames_per_packet_ = ms >= 10 ? ms / 10 : 1;
  const int frame = num_10ms_frames_per_packet_ * 160;
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_.push_back(std::make_unique<G722Channel>(true, frame));
  }
  speech_buffer_.reserve(static_cast<size_t>(frame) * num_channels_);
  mono_.resize(static_cast<size_t>(frame));
  coded_.resize(static_cast<size_t>(frame / 2) * num_channels_);
}

AudioEncoderG722::~AudioEncoderG722() = default;

bool AudioEncoderG722::valid() const {
  for (const auto& ch : channels_) {
    if (!ch->ok()) return false;
  }
  return !channels_.empty();
}

size_t AudioEncoderG722::MaxEncodedBytes() const {
  // A 10 ms block is 160 samples per channel, which is 80 bytes at 4 bits each.
  return static_cast<size_t>(num_10ms_frames_per_packet_) * 80 * num_channels_;
}

AudioEncoder::EncodedInfo AudioEncoderG722::EncodeInternal(uint32_t rtp_timestamp,
                                                           const int16_t* audio,
                                                           size_t max_encoded_bytes,
                                                           uint8_t* encoded) {
  EncodedInfo info;
  if (!valid()) return info;
  // The packet carries the time of its first block, not of the block that completes it.
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  // Relies on Encode having checked that audio holds exactly 160 samples per channel.
  speech_buffer_.insert(speech_buffer_.end(), audio, audio + 160 * num_channels_);
  const size_t frame = mono_.size();
  if (speech_buffer_.size() < frame * num_channels_) return info;
  const size_t bytes = MaxEncodedBytes();
  bool ok = bytes <= max_encoded_bytes;
  for (size_t c = 0; ok && c < num_channels_; ++c) {
    for (size_t i = 0; i < frame; ++i) mono_[i] = speech_buffer_[i * num_channels_ + c];
    // Channel c writes to its own part of coded_: with a frame of 320, the second channel starts
    // at byte 160.
    ok = channels_[c]->encode(mono_.data(), static_cast<int>(frame), coded_.data() + c * frame / 2);
  }
  // Emptied on failure too, so a bad packet is dropped and the next block starts a new one with a
  // fresh timestamp.
  speech_buffer_.clear();
  if (!ok) return info;
  for (size_t i = 0; i < frame / 2; ++i) {
    for (size_t c = 0; c < num_channels_; ++c) {
      encoded[i * num_channels_ + c] = coded_[c * frame / 2 + i];
    }
  }
  info.encoded_bytes = bytes;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  return info;
}

AudioDecoderG722::AudioDecoderG722(size_t num_channels) : num_channels_(num_channels > 1 ? 2 : 1) {
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_.push_back(std::make_unique<G722Channel>(false, 0));
  }
}

AudioDecoderG722::~AudioDecoderG722() = default;

int AudioDecoderG722::Init() {
  for (auto& ch : channels_) {
    if (!ch->ok()) return -1;
    ch->reset();
  }
  return 0;
}

int AudioDecoderG722::Decode(const uint8_t* encoded, size_t encoded_len, int, size_t max_bytes,
                             int16_t* decoded, SpeechType* speech_type) {
  if (!encoded || !decoded || encoded_len == 0 || encoded_len % num_channels_ != 0) return -1;
  const size_t perChannel = encoded_len / num_channels_;
  // One byte becomes two samples of two bytes: a stereo payload of 320 bytes needs 1280 bytes of
  // room.
  if (perChannel * 2 * num_channels_ * 2 > max_bytes) return -1;
  if (num_channels_ == 1) {
    const int n = channels_[0]->decode(encoded, static_cast<int>(encoded_len), decoded, max_bytes / 2);
    if (n < 0) return -1;
    if (speech_type) *speech_type = kSpeech;
    return n;
  }
  split_.resize(perChannel);
  mono_.resize(perChannel * 2);
  int produced = -1;
  for (size_t c = 0; c < num_channels_; ++c) {
    for (size_t i = 0; i < perChannel; ++i) split_[i] = encoded[i * num_channels_ + c];
    const int n = channels_[c]->decode(split_.data(), static_cast<int>(perChannel), mono_.data(),
                                       mono_.size());
    // Interleaving needs the same sample count from both channels, so a mismatch fails the
    // payload.
    if (n < 0 || (produced >= 0 && n != produced)) return -1;
    produced = n;
    for (int i = 0; i < n; ++i) decoded[i * num_channels_ + c] = mono_[i];
  }
  if (speech_type) *speech_type = kSpeech;
  return produced * static_cast<int>(num_channels_);
}

int AudioDecoderG722::PacketDuration(const uint8_t*, size_t encoded_len) const {
  // Counts per channel, unlike Decode: 320 stereo bytes give 320 here, while Decode returns 640.
  return static_cast<int>(2 * encoded_len / num_channels_);
}

}  // namespace webrtc
