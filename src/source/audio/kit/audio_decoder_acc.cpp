/*
 * Turns AAC payloads into 16-bit PCM with the channel count fixed at construction. Decode opens
 * FAAD2 on demand, lets decodeOnce do the work, and after a FAAD2 error closes the decoder, opens
 * a new one on the same payload and tries once more. The handle is the state carried between
 * calls, and nothing here locks it, so calls on one object must not overlap.
 */
#include "audio/kit/audio_decoder_acc.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "comm/comm_log.h"

namespace webrtc {
namespace {

constexpr int kFaadPlaceholderError = 1000;  // no samples although FAAD2 reported no error

}  // namespace

AudioDecoderACC::AudioDecoderACC(size_t num_channels) : channels_(num_channels) {
  KZM_LOG(LS_INFO) << "channels_ = " << channels_ << " AudioDecoderACC::AudioDecoderACC";
}

AudioDecoderACC::~AudioDecoderACC() {
  KZM_LOG(LS_INFO) << "channels_ = " << channels_ << " AudioDecoderACC::~AudioDecoderACC";
  close();
}

void AudioDecoderACC::close() {
  // Clearing the handle makes a second close harmless and tells Decode to open again.
  if (handle_) NeAACDecClose(static_cast<NeAACDecHandle>(handle_));
  handle_ = nullptr;
}

// Expects handle_ to be null, since a decoder still held there would be leaked. The new handle is
// stored only after set-up succeeds, so after a failure the next payload tries to open again.
bool AudioDecoderACC::open(const uint8_t* encoded, size_t len, int sample_rate_hz, bool retry) {
  NeAACDecHandle h = NeAACDecOpen();
  if (!h) return false;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(h);
  config->defSampleRate = static_cast<unsigned long>(sample_rate_hz > 0 ? sample_rate_hz : 16000);
  config->defObjectType = LC;
  config->outputFormat = FAAD_FMT_16BIT;
  config->downMatrix = 0;
  // Keeps FAAD2 from doubling the output of low-rate streams on the assumption that SBR may be
  // present; a 16000 Hz stream would otherwise come out at 32000 Hz.
  config->dontUpSampleImplicitSBR = 1;
  NeAACDecSetConfiguration(h, config);
  unsigned long rate = 0;
  unsigned char channels = 0;
  // FAAD2 reads an ADTS header when the payload begins with one; a raw frame it takes at the
  // default rate and object type configured above, its channels as the frame's elements say.
  const long r =
      NeAACDecInit(h, const_cast<unsigned char*>(encoded), static_cast<unsigned long>(len), &rate, &channels);
  if (r < 0) {
    // A decoder whose set-up failed must not decode: it would read state it never made.
    if (retry) {
      KZM_LOG(LS_WARNING) << "faacDecInit failed again,, error = " << r;
    } else {
      KZM_LOG(LS_INFO) << "faacDecInit, error = " << r << " "
                       << NeAACDecGetErrorMessage(static_cast<unsigned char>(-r));
    }
    NeAACDecClose(h);
    return false;
  }
  KZM_LOG(LS_INFO) << "faacDecInit faaDecodedSamplerate = " << rate
                   << ", faaDecodedChannels = " << static_cast<int>(channels);
  handle_ = h;
  return true;
}

// Returns -1 only for an error reported by FAAD2, which makes Decode reopen the decoder. A result
// of -2 means no samples or too little room, and the decoder stays open.
int AudioDecoderACC::decodeOnce(const uint8_t* encoded, size_t len, size_t max_decoded_bytes,
                                int16_t* decoded, int* error) {
  NeAACDecFrameInfo info;
  memset(&info, 0, sizeof info);
  void* pcm = NeAACDecDecode(static_cast<NeAACDecHandle>(handle_), &info,
                             const_cast<unsigned char*>(encoded), static_cast<unsigned long>(len));
  *error = info.error;
  if (info.error != 0) return -1;
  // FAAD2 can give no samples without an error, as it does at the start of a stream; reopening
  // then would only bring back the same start.
  if (info.samples == 0 || !pcm || info.channels == 0) {
    KZM_LOG(LS_INFO) << "faacDecDecode failed, frameInfo.samples = " << info.samples
                     << " pcm_data = " << pcm;
    *error = kFaadPlaceholderError;
    return -2;
  }
  const int16_t* in = static_cast<const int16_t*>(pcm);
  // FAAD2 counts samples over all channels, so 2048 stereo samples are 1024 frames. Written as
  // mono they need 1024 * 1 * 2 = 2048 bytes.
  const size_t frames = info.samples / info.channels;
  // Our callers expect the channel count they asked for; FAAD2 may hand mono out as stereo.
  if (frames * channels_ * 2 > max_decoded_bytes) return -2;
  if (info.channels == channels_) {
    memcpy(decoded, in, frames * channels_ * 2);
  } else if (channels_ == 1) {
    // The source has at least two channels here, and the first two are averaged. The sum is an
    // int, so 32767 + 32767 does not overflow before the shift.
    for (size_t i = 0; i < frames; ++i) {
      decoded[i] = static_cast<int16_t>((in[i * info.channels] + in[i * info.channels + 1]) >> 1);
    }
  } else {
    for (size_t i = 0; i < frames; ++i) {
      for (size_t c = 0; c < channels_; ++c) {
        // The index stops at the last source channel: mono goes to both outputs, and of more than
        // two channels the first two are kept.
        decoded[i * channels_ + c] = in[i * info.channels + std::min<size_t>(c, info.channels - 1)];
      }
    }
  }
  return static_cast<int>(frames * channels_);
}

int AudioDecoderACC::Decode(const uint8_t* encoded, size_t len, int sample_rate_hz,
                            size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  if (speech_type) *speech_type = kSpeech;
  if (!encoded || len == 0 || !decoded || channels_ < 1 || channels_ > 2) return -1;
  if (!handle_ && !open(encoded, len, sample_rate_hz, false)) return -1;
  int error = 0;
  int n = decodeOnce(encoded, len, max_decoded_bytes, decoded, &error);
  if (n == -1) {
    KZM_LOG(LS_INFO) << "faacDecDecode, error = " << error << " "
                     << NeAACDecGetErrorMessage(static_cast<unsigned char>(error));
    close();
    if (!open(encoded, len, sample_rate_hz, true)) return -1;
    n = decodeOnce(encoded, len, max_decoded_bytes, decoded, &error);
    if (n == -1) {
      KZM_LOG(LS_WARNING) << "faacDecDecode failed again, error = " << error
                          << ", errorMessage = "
                          << NeAACDecGetErrorMessage(static_cast<unsigned char>(error));
    }
  }
  // The interface knows one failure value, so -2 becomes -1 too.
  return n < 0 ? -1 : n;
}

int AudioDecoderACC::PacketDuration(const uint8_t*, size_t encoded_len) const {
  // AAC-LC carries 1024 samples per channel in a frame, so the payload is not parsed.
  return encoded_len == 0 ? -1 : 1024;
}

}  // namespace webrtc
