/*
 * Copies 16-bit PCM payloads into the caller's buffer and returns the sample count over all
 * channels, so 640 bytes give 320.
 */
#include "audio/kit/audio_decoder_pcm_raw.h"

#include <cstring>

namespace webrtc {

int AudioDecoderPcmRaw::Decode(const uint8_t* encoded, size_t encoded_len, int,
                               size_t max_decoded_bytes, int16_t* decoded, SpeechType* speech_type) {
  if (!encoded || !decoded || encoded_len > max_decoded_bytes) return -1;
  memcpy(decoded, encoded, encoded_len);
  if (speech_type) *speech_type = kSpeech;
  return static_cast<int>(encoded_len / 2);
}

}  // namespace webrtc
