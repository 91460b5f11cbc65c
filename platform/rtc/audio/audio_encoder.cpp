/*
 * Guards EncodeInternal, which is reached just with non-null pointers and exactly 10 ms per
 * channel, for example 160 samples at 16000 Hz; otherwise the result is empty.
 */
#include "rtc/audio/audio_encoder.h"

namespace webrtc {

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32_t rtp_timestamp, const int16_t* audio,
                                               size_t num_samples_per_channel,
                                               size_t max_encoded_bytes, uint8_t* encoded) {
  if (!audio || !encoded || SampleRateHz() <= 0 ||
      num_samples_per_channel != static_cast<size_t>(SampleRateHz() / 100)) {
    return EncodedInfo();
  }
  return EncodeInternal(rtp_timestamp, audio, max_encoded_bytes, encoded);
}

}  // namespace webrtc
