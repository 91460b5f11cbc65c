/*
 * Encodes interleaved PCM to AAC-LC through libavcodec and hands out at most one frame per call.
 * Samples are turned into planar floats, sent to the codec, and its finished packets pass through
 * a pending queue before one is copied to the caller, with an ADTS header if configured. The codec
 * is opened when a configuration is applied or at first need; once a frame has been sent the
 * configuration is fixed, and once draining begins no more input is taken. A handle has no lock,
 * so calls on it must not overlap.
 */
#include "faac.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kFrameSamples = 1024;
constexpr int kAdtsHeaderBytes = 7;
// An AAC frame carries at most 6144 bits per channel (ISO/IEC 14496-3).
constexpr int kMaxRawBytesPerChannel = 6144 / 8;

// A rate's position is the index written into the ADTS header, so the order must not change: 44100
// is index 4.
const int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};

// The band a bit rate (per channel) can carry, as the codec itself chooses it.
unsigned long bitRateBandwidth(unsigned long bitRate, unsigned long sampleRate) {
  const long b = static_cast<long>(bitRate);
  // Signed arithmetic matters, as the second term goes negative at low rates. For 64000 bits at
  // 44100 Hz: max(12800, 24500) is 24500, then the limits 19000 and 16000 bring it to 16000. For
  // 4000 bits the first term wins with 800, and the floor raises it to 1000.
  long bw = std::max(b / 5, b * 15 / 32 - 5500);
  bw = std::min(bw, 3000 + b / 4);
  bw = std::min(bw, 12000 + b / 16);
  bw = std::min(bw, 22000L);
  bw = std::min(bw, static_cast<long>(sampleRate / 2));
  return static_cast<unsigned long>(std::max(bw, 1000L));
}

int rateIndex(unsigned long rate) {
  for (int i = 0; i < 13; ++i) {
    if (static_cast<unsigned long>(kAdtsRates[i]) == rate) return i;
  }
  return -1;
}

void writeAdtsHeader(uint8_t* h, int objectType, int rateIdx, int channels, int frameBytes) {
  // The length field counts the header too and has 13 bits, split 2, 8 and 3 over h[3] to h[5]. A
  // raw frame of 396 bytes gives 403: 0, 50 and 3. The largest stereo frame, 1543 bytes, fits.
  const int full = frameBytes + kAdtsHeaderBytes;
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // The object type is stored minus one. LOW at 44100 Hz in stereo gives 0x40 | 0x10 | 0 = 0x50;
  // the channel count's low two bits follow in h[3].
  h[2] = static_cast<uint8_t>(((objectType - 1) << 6) | (rateIdx << 2) | ((channels >> 2) & 1));
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((full >> 11) & 3));
  h[4] = static_cast<uint8_t>((full >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((full & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
  // The upper six bits complete the buffer fullness; the two zero bits mean one raw data block in
  // the frame.
  h[6] = 0xFC;
}

}  // namespace

// The state of one encoder. ctx, frame and packet are made and freed together, so a non-null ctx
// means the codec is open and all three can be used.
struct faacEncoder {
  unsigned long sampleRate = 0;
  unsigned int channels = 0;
  int rateIdx = -1;
  faacEncConfiguration config{};
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool started = false;   // a frame has been handed to the codec
  bool draining = false;  // end of input signalled
  std::deque<std::vector<uint8_t>> pending;  // finished raw frames not yet handed out
  std::vector<std::vector<uint8_t>> spare;   // buffers of frames handed out, for reuse
};

namespace {

// The libavcodec free functions accept null and reset the pointers, so this also suits a
// half-built or already closed codec.
void closeCodec(faacEncoder* e) {
  avcodec_free_context(&e->ctx);
  av_frame_free(&e->frame);
  av_packet_free(&e->packet);
}

bool openCodec(faacEncoder* e) {
  closeCodec(e);
  // Chosen by name because the private options aac_ms and aac_tns set below belong to this
  // particular encoder.
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return false;
  e->ctx = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  if (!e->ctx || !e->frame || !e->packet) {
    closeCodec(e);
    return false;
  }
  AVCodecContext* c = e->ctx;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = static_cast<int>(e->sampleRate);
  av_channel_layout_default(&c->ch_layout, static_cast<int>(e->channels));
  c->profile = FF_PROFILE_AAC_LOW;
  // The configuration counts bits per channel, the codec counts the total: 64000 in stereo becomes
  // 128000.
  c->bit_rate = static_cast<int64_t>(e->config.bitRate) * e->channels;
  // The bandwidth is an upper limit: at low bit rates the codec narrows the band further on
  // its own, which keeps a tone clean instead of spreading too few bits over a wide band.
  if (e->config.bandWidth > 0 && e->config.bandWidth < bitRateBandwidth(e->config.bitRate, e->sampleRate)) {
    // With 64000 bits per channel at 44100 Hz the computed band is 16000, so a limit of 10000 is
    // set here while 20000 changes nothing.
    c->cutoff = static_cast<int>(e->config.bandWidth);
  }
  // -1 lets the codec decide on mid/side coding by itself; 0 turns it off.
  av_opt_set_int(c->priv_data, "aac_ms", e->config.allowMidside ? -1 : 0, 0);
  av_opt_set_int(c->priv_data, "aac_tns", e->config.useTns ? 1 : 0, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    closeCodec(e);
    return false;
  }
  e->frame->format = AV_SAMPLE_FMT_FLTP;
  e->frame->sample_rate = c->sample_rate;
  // Format, sample count and channel layout must be in place before av_frame_get_buffer, which
  // sizes the planes from them.
  e->frame->nb_samples = kFrameSamples;
  if (av_channel_layout_copy(&e->frame->ch_layout, &c->ch_layout) < 0 ||
      av_frame_get_buffer(e->frame, 0) < 0) {
    closeCodec(e);
    return false;
  }
  return true;
}

bool ensureOpen(faacEncoder* e) { return e->ctx || openCodec(e); }

// Moves every packet the codec has finished into the pending queue.
bool collectPackets(faacEncoder* e) {
  for (;;) {
    const int r = avcodec_receive_packet(e->ctx, e->packet);
    // Both are normal ends: the codec wants more input, or it has been drained completely.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    std::vector<uint8_t> frame;
    if (!e->spare.empty()) {
      frame = std::move(e->spare.back());
      e->spare.pop_back();
    }
    // assign replaces a reused buffer's old bytes but can keep its capacity, which saves an
    // allocation per frame.
    frame.assign(e->packet->data, e->packet->data + e->packet->size);
    e->pending.push_back(std::move(frame));
    av_packet_unref(e->packet);
  }
}

// Copies out the oldest pending frame. Returns its full size, 0 when none is queued, or -1 when it
// does not fit.
int handOut(faacEncoder* e, unsigned char* out, unsigned int bufferSize) {
  if (e->pending.empty()) return 0;
  const std::vector<uint8_t>& raw = e->pending.front();
  const bool adts = e->config.outputFormat == ADTS_STREAM;
  const size_t need = raw.size() + (adts ? kAdtsHeaderBytes : 0);
  if (!out || need > bufferSize) return -1;  // the frame stays queued for a larger buffer
  size_t pos = 0;
  if (adts) {
    writeAdtsHeader(out, static_cast<int>(e->config.aacObjectType), e->rateIdx,
                    static_cast<int>(e->channels), static_cast<int>(raw.size()));
    pos = kAdtsHeaderBytes;
  }
  if (!raw.empty()) memcpy(out + pos, raw.data(), raw.size());
  // raw refers to the front element, so its bytes are copied before this move empties it.
  e->spare.push_back(std::move(e->pending.front()));
  e->pending.pop_front();
  return static_cast<int>(need);
}

}  // namespace

extern "C" {

faacEncHandle faacEncOpen(unsigned long sampleRate, unsigned int numChannels,
                          unsigned long* inputSamples, unsigned long* maxOutputBytes) {
  const int idx = rateIndex(sampleRate);
  if (idx < 0 || numChannels < 1 || numChannels > 2) return nullptr;
  auto* e = new (std::nothrow) faacEncoder;
  if (!e) return nullptr;
  e->sampleRate = sampleRate;
  e->channels = numChannels;
  e->rateIdx = idx;
  e->config.version = 1;
  e->config.mpegVersion = 4;
  e->config.aacObjectType = LOW;
  e->config.allowMidside = 1;
  e->config.useLfe = 0;
  e->config.useTns = 0;
  e->config.bitRate = 64000;
  e->config.bandWidth = 0;
  e->config.outputFormat = ADTS_STREAM;
  e->config.inputFormat = FAAC_INPUT_32BIT;
  if (inputSamples) *inputSamples = static_cast<unsigned long>(kFrameSamples) * numChannels;
  // Header room is counted even if raw output is chosen later: stereo gives 768 * 2 + 7 = 1543.
  if (maxOutputBytes) {
    *maxOutputBytes = static_cast<unsigned long>(kMaxRawBytesPerChannel) * numChannels +
                      kAdtsHeaderBytes;
  }
  return e;
}

// The pointer leads to the live record, not a copy. Values that the codec takes when it is opened,
// such as the bit rate, need faacEncSetConfiguration to reach an open codec.
faacEncConfigurationPtr faacEncGetCurrentConfiguration(faacEncHandle handle) {
  return handle ? &handle->config : nullptr;
}

int faacEncSetConfiguration(faacEncHandle handle, faacEncConfigurationPtr config) {
  // Reopening the codec after the first frame would lose the audio it still holds.
  if (!handle || !config || handle->started) return 0;
  if (config->aacObjectType != LOW) return 0;
  if (config->outputFormat != RAW_STREAM && config->outputFormat != ADTS_STREAM) return 0;
  if (config->inputFormat != FAAC_INPUT_16BIT && config->inputFormat != FAAC_INPUT_32BIT &&
      config->inputFormat != FAAC_INPUT_FLOAT) {
    return 0;
  }
  if (config->bitRate == 0) return 0;
  // The caller may pass back the handle's own record, which needs no copying.
  if (&handle->config != config) handle->config = *config;
  // The codec is opened with these settings now, so that a bad combination is refused here
  // and the stream's AudioSpecificConfig can be asked before the first frame.
  return openCodec(handle) ? 1 : 0;
}

int faacEncGetDecoderSpecificInfo(faacEncHandle handle, unsigned char** buffer,
                                  unsigned long* size) {
  // The codec must be open first, because it fills extradata while opening.
  if (!handle || !buffer || !size || !ensureOpen(handle)) return -1;
  if (!handle->ctx->extradata || handle->ctx->extradata_size <= 0) return -1;
  *buffer = static_cast<unsigned char*>(malloc(handle->ctx->extradata_size));
  if (!*buffer) return -1;
  memcpy(*buffer, handle->ctx->extradata, handle->ctx->extradata_size);
  *size = static_cast<unsigned long>(handle->ctx->extradata_size);
  return 0;
}

int faacEncEncode(faacEncHandle handle, int32_t* inputBuffer, unsigned int samplesInput,
                  unsigned char* outputBuffer, unsigned int bufferSize) {
  if (!handle) return -1;
  // A frame held back by a too small buffer goes first.
  if (!handle->pending.empty()) {
    // When a call fails for lack of room, its samples have already been sent. Returning before the
    // input is read lets the caller repeat that call with a larger buffer without encoding them
    // twice.
    const int n = handOut(handle, outputBuffer, bufferSize);
    if (n != 0) return n;
  }
  if (!ensureOpen(handle)) return -1;
  const unsigned int ch = handle->channels;
  if (samplesInput == 0) {
    if (!handle->draining) {
      handle->draining = true;
      // The null frame signals the end of input and may be sent only once, hence the draining
      // flag. A codec that never got a frame has nothing to drain, and the call returns 0.
      if (handle->started && avcodec_send_frame(handle->ctx, nullptr) < 0) return -1;
    }
    if (handle->started && !collectPackets(handle)) return -1;
    return handOut(handle, outputBuffer, bufferSize);
  }
  if (handle->draining || !inputBuffer || samplesInput > kFrameSamples * ch) return -1;
  // The codec may still refer to the previous frame's buffer; writing into it directly would
  // change samples not yet encoded.
  if (av_frame_make_writable(handle->frame) < 0) return -1;
  const unsigned int perChannel = samplesInput / ch;
  for (unsigned int c = 0; c < ch; ++c) {
    float* dst = reinterpret_cast<float*>(handle->frame->extended_data[c]);
    for (unsigned int i = 0; i < perChannel; ++i) {
      // Interleaved position: in stereo, sample 5 of channel 1 is at 5 * 2 + 1 = 11.
      const unsigned int k = i * ch + c;
      float v;
      switch (handle->config.inputFormat) {
        case FAAC_INPUT_16BIT:
          v = reinterpret_cast<const int16_t*>(inputBuffer)[k] / 32768.0f;
          break;
        case FAAC_INPUT_FLOAT:
          // Float input uses the 16-bit range as well, so 16384.0 becomes 0.5 in the codec's -1 to
          // 1 scale.
          v = reinterpret_cast<const float*>(inputBuffer)[k] / 32768.0f;
          break;
        default:  // 32-bit integers carrying 16-bit sample values
          v = inputBuffer[k] / 32768.0f;
          break;
      }
      dst[i] = v;
    }
    // The frame is reused, so the tail must be cleared: 1500 stereo samples fill 750 per channel
    // and leave 274 to zero.
    for (unsigned int i = perChannel; i < kFrameSamples; ++i) dst[i] = 0.0f;
  }
  // Timestamps count samples per channel: 0, 1024, 2048. A short frame also advances by 1024,
  // since its padding is encoded.
  handle->frame->pts = handle->frame->pts == AV_NOPTS_VALUE ? 0 : handle->frame->pts + kFrameSamples;
  if (avcodec_send_frame(handle->ctx, handle->frame) < 0) return -1;
  handle->started = true;
  if (!collectPackets(handle)) return -1;
  return handOut(handle, outputBuffer, bufferSize);
}

int faacEncClose(faacEncHandle handle) {
  if (!handle) return 0;
  // The codec still holds frames: let it finish them, so that it ends in order.
  if (handle->ctx && handle->started && !handle->draining &&
      avcodec_send_frame(handle->ctx, nullptr) >= 0) {
    // The result does not matter here, as the queued frames are dropped with the handle.
    collectPackets(handle);
  }
  // The struct has no destructor, so the codec objects must be freed before the delete.
  closeCodec(handle);
  delete handle;
  return 0;
}

}  // extern "C"
