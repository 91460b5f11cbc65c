/*
 * Encodes 16-bit PCM to AAC with FAAC, and wraps that encoder in a second class that takes a lock
 * around each call. The constructor opens and configures FAAC; after that, 10 ms blocks collect in
 * input_buffer_ until one AAC frame is full and can be encoded. If opening fails, the object still
 * exists but its encode calls return empty results. The wrapper forwards to the inner encoder and
 * can replace it as a whole.
 */
#include "audio/kit/audio_encoder_software_aac.h"

#include <algorithm>
#include <cstdlib>

#include "comm/comm_log.h"
#include "faac.h"

namespace webrtc {

AudioEncoderSoftwareAac::Config AudioEncoderSoftwareAac::ConfigFrom(const CodecInst& codec,
                                                                    bool raw) {
  Config c;
  c.num_channels = codec.channels;
  c.payload_type = codec.pltype;
  c.bit_rate = codec.rate;
  c.sample_rate_hz = codec.plfreq;
  c.raw = raw;
  return c;
}

AudioEncoderSoftwareAac::AudioEncoderSoftwareAac(const Config& config) : config_(config) {
  const int channels = config_.num_channels;
  const int rate = config_.sample_rate_hz;
  // The coding module hands over 10 ms blocks, so the rate must divide into them.
  if (rate <= 0 || rate % 100 != 0 || channels < 1 || channels > 2 || config_.bit_rate <= 0) {
    KZM_LOG(LS_ERROR) << "faacEncOpen failed. config: sample_rate = " << rate
                      << " channels=" << channels << " bitrate=" << config_.bit_rate;
    return;
  }
  // Counted over all channels: 44100 Hz stereo gives 441 * 2 = 882, 16000 Hz mono gives 160.
  samples_per_10ms_ = static_cast<size_t>(rate / 100 * channels);
  unsigned long inputSamples = 0;
  unsigned long maxBytes = 0;
  handle_ = faacEncOpen(static_cast<unsigned long>(rate), static_cast<unsigned>(channels),
                        &inputSamples, &maxBytes);
  if (!handle_) {
    KZM_LOG(LS_ERROR) << "faacEncOpen failed. config: sample_rate = " << rate
                      << " channels=" << channels << " bitrate=" << config_.bit_rate;
    return;
  }
  // FAAC decides how many samples it takes per call, counted over all channels: 2048 for stereo
  // AAC-LC.
  input_samples_ = inputSamples;
  max_encoded_bytes_ = maxBytes;
  faacEncConfigurationPtr fc = faacEncGetCurrentConfiguration(handle_);
  fc->inputFormat = FAAC_INPUT_16BIT;
  fc->aacObjectType = LOW;
  fc->allowMidside = 0;
  fc->useLfe = 0;
  fc->outputFormat = config_.raw ? RAW_STREAM : ADTS_STREAM;
  // FAAC takes the bit rate per channel, so 64000 for a stereo stream is set as 32000.
  fc->bitRate = static_cast<unsigned long>(config_.bit_rate / channels);
  fc->bandWidth = static_cast<unsigned>(config_.bit_rate / channels);
  if (!faacEncSetConfiguration(handle_, fc)) {
    KZM_LOG(LS_ERROR) << "faacEncOpen failed. config: sample_rate = " << rate
                      << " channels=" << channels << " bitrate=" << config_.bit_rate;
    faacEncClose(handle_);
    // A null handle makes valid() report the failure and keeps the destructor from closing the
    // encoder a second time.
    handle_ = nullptr;
    return;
  }
  // Less than one frame is waiting when a block arrives, so this capacity avoids reallocation
  // while encoding: 1024 + 160 samples at 16000 Hz mono.
  input_buffer_.reserve(input_samples_ + samples_per_10ms_);
  KZM_LOG(LS_INFO) << "aac encoder inited. input_samples_=" << input_samples_
                   << " max_encoded_bytes_=" << max_encoded_bytes_
                   << " config: sample_rate=" << rate << " channels=" << channels
                   << " bitrate=" << config_.bit_rate;
}

AudioEncoderSoftwareAac::~AudioEncoderSoftwareAac() {
  if (handle_) faacEncClose(handle_);
}

std::vector<uint8_t> AudioEncoderSoftwareAac::AudioSpecificConfig() const {
  std::vector<uint8_t> asc;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // FAAC allocates the buffer and leaves it to the caller, so the bytes are copied out and the
  // buffer is freed.
  if (handle_ && faacEncGetDecoderSpecificInfo(handle_, &buffer, &size) == 0) {
    asc.assign(buffer, buffer + size);
    free(buffer);
  }
  return asc;
}

// The caller's timestamp is ignored in favour of the running one. At 16000 Hz mono six blocks make
// 960 samples and give an empty result; the seventh makes 1120, so 1024 are encoded and 96 wait
// for the next frame.
AudioEncoder::EncodedInfo AudioEncoderSoftwareAac::EncodeInternal(uint32_t, const int16_t* audio,
                                                                  size_t max_encoded_bytes,
                                                                  uint8_t* encoded) {
  EncodedInfo info;
  if (!handle_) return info;
  input_buffer_.insert(input_buffer_.end(), audio, audio + samples_per_10ms_);
  if (input_buffer_.size() < input_samples_) return info;
  const unsigned room = static_cast<unsigned>(std::min<size_t>(max_encoded_bytes, 0xFFFFFFFFu));
  // The cast only satisfies FAAC's parameter type; FAAC_INPUT_16BIT makes it read the data as
  // 16-bit samples.
  const int n = faacEncEncode(handle_, reinterpret_cast<int32_t*>(input_buffer_.data()),
                              static_cast<unsigned>(input_samples_), encoded, room);
  // The frame leaves the buffer even when encoding failed, so the same samples are not offered
  // again and the buffer cannot pile up.
  input_buffer_.erase(input_buffer_.begin(),
                      input_buffer_.begin() + static_cast<std::ptrdiff_t>(input_samples_));
  if (n < 0) {
    KZM_LOG(LS_WARNING) << "faacEncEncode failed. ret=" << n << " room=" << room;
    return info;
  }
  // Zero bytes is no error: FAAC holds back its first frames, and the timestamp does not move for
  // them.
  if (n > 0) {
    // Counts samples per channel, so the step is 1024 for mono and stereo alike. The first packet
    // carries 1024, not 0.
    rtp_timestamp_ += 1024;
    info.encoded_bytes = static_cast<size_t>(n);
    info.encoded_timestamp = rtp_timestamp_;
    info.payload_type = config_.payload_type;
    info.speech = true;
  }
  return info;
}

AudioEncoderMutableAac::AudioEncoderMutableAac(const AudioEncoderSoftwareAac::Config& config)
    : config_(config), encoder_(new AudioEncoderSoftwareAac(config)) {}

void AudioEncoderMutableAac::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  // The new encoder starts with an empty buffer and a zero timestamp, so samples still waiting for
  // a full frame are dropped.
  encoder_.reset(new AudioEncoderSoftwareAac(config_));
}

int AudioEncoderMutableAac::SampleRateHz() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->SampleRateHz();
}

size_t AudioEncoderMutableAac::NumChannels() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->NumChannels();
}

size_t AudioEncoderMutableAac::MaxEncodedBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->MaxEncodedBytes();
}

int AudioEncoderMutableAac::RtpTimestampRateHz() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->RtpTimestampRateHz();
}

int AudioEncoderMutableAac::Num10MsFramesInNextPacket() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->Num10MsFramesInNextPacket();
}

int AudioEncoderMutableAac::Max10MsFramesInAPacket() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->Max10MsFramesInAPacket();
}

int AudioEncoderMutableAac::GetTargetBitrate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->GetTargetBitrate();
}

void AudioEncoderMutableAac::SetTargetBitrate(int bits_per_second) {
  std::lock_guard<std::mutex> guard(lock_);
  encoder_->SetTargetBitrate(bits_per_second);
}

void AudioEncoderMutableAac::SetProjectedPacketLossRate(double fraction) {
  std::lock_guard<std::mutex> guard(lock_);
  encoder_->SetProjectedPacketLossRate(fraction);
}

AudioEncoder::EncodedInfo AudioEncoderMutableAac::EncodeInternal(uint32_t rtp_timestamp,
                                                                 const int16_t* audio,
                                                                 size_t max_encoded_bytes,
                                                                 uint8_t* encoded) {
  // The lock is held for the whole encode, so Reset cannot destroy the encoder in the middle of
  // it. The rate is asked of encoder_ directly, because this class's own SampleRateHz would take
  // the same non-recursive mutex again. The length passed is per channel: 160 at 16000 Hz.
  std::lock_guard<std::mutex> guard(lock_);
  return encoder_->Encode(rtp_timestamp, audio, static_cast<size_t>(encoder_->SampleRateHz() / 100),
                          max_encoded_bytes, encoded);
}

}  // namespace webrtc
