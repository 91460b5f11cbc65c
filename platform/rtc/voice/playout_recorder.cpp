/*
 * Turns 10 ms playout blocks into the recording's format and writes them to its stream, as plain
 * samples or through an encoder. start settles format and encoder, record converts each block to
 * that format and writes it, and stop clears the stream pointer, which is also the mark that
 * record and active go by.
 */
#include "rtc/voice/playout_recorder.h"

#include <strings.h>

#include "rtc/voice/voice_codec_set.h"

namespace webrtc {

bool FormatConverter::convert(const int16_t* src, int srcRate, size_t srcChannels, int dstRate,
                              size_t dstChannels, std::vector<int16_t>* out) {
  // Below 100 Hz a 10 ms block would hold no sample at all.
  if (!src || srcRate < 100 || dstRate < 100 || srcChannels < 1 || srcChannels > 2 || dstChannels < 1 ||
      dstChannels > 2) {
    return false;
  }
  const size_t n = static_cast<size_t>(srcRate / 100);
  const int16_t* block = src;
  if (srcChannels != dstChannels) {
    remixed_.resize(n * dstChannels);
    if (dstChannels == 1) {
      // The sum is formed in int, so two samples of 32767 give 65534 and then 32767 without
      // overflow.
      for (size_t i = 0; i < n; ++i) remixed_[i] = static_cast<int16_t>((src[2 * i] + src[2 * i + 1]) / 2);
    } else {
      for (size_t i = 0; i < n; ++i) remixed_[2 * i] = remixed_[2 * i + 1] = src[i];
    }
    block = remixed_.data();
  }
  out->resize(static_cast<size_t>(dstRate / 100) * dstChannels);
  if (srcRate == dstRate) {
    std::copy(block, block + n * dstChannels, out->begin());
    return true;
  }
  if (resampler_.InitializeIfNeeded(srcRate, dstRate, dstChannels) != 0) return false;
  return resampler_.Resample(block, n * dstChannels, out->data(), out->size()) >= 0;
}

int PlayoutRecorder::start(OutStream* stream, const CodecInst& codec, const VoiceCodecSet& codecs) {
  if (!stream) return -1;
  CodecInst c = codec;
  c.plname[sizeof c.plname - 1] = '\0';
  std::unique_ptr<AudioEncoder> encoder;
  if (strcasecmp(c.plname, "L16") == 0) {
    if (c.plfreq < 100 || c.plfreq % 100 != 0 || c.channels < 1 || c.channels > 2) return -1;
  } else {
    encoder = codecs.CreateEncoder(c);
    if (!encoder || encoder->NumChannels() < 1 || encoder->NumChannels() > 2) return -1;
    // The encoder's own format wins over the description, because record converts blocks to codec_
    // before encoding.
    c.plfreq = encoder->SampleRateHz();
    c.channels = static_cast<int>(encoder->NumChannels());
  }
  // Taken only once nothing can be refused any more, so a failed start leaves a running recording
  // as it was.
  std::lock_guard<std::mutex> guard(lock_);
  stream_ = stream;
  codec_ = c;
  encoder_ = std::move(encoder);
  converter_ = std::make_unique<FormatConverter>();
  encoded_.assign(encoder_ ? encoder_->MaxEncodedBytes() : 0, 0);
  timestamp_ = 0;
  return 0;
}

void PlayoutRecorder::stop() {
  std::lock_guard<std::mutex> guard(lock_);
  stream_ = nullptr;
  encoder_.reset();
}

bool PlayoutRecorder::active() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stream_ != nullptr;
}

void PlayoutRecorder::record(const int16_t* audio, int rate, size_t channels) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!stream_) return;
  const size_t outChannels = static_cast<size_t>(codec_.channels);
  if (!converter_->convert(audio, rate, channels, codec_.plfreq, outChannels, &block_)) return;
  const size_t perChannel = block_.size() / outChannels;
  if (!encoder_) {
    stream_->Write(block_.data(), block_.size() * sizeof(int16_t));
    return;
  }
  const AudioEncoder::EncodedInfo info =
      encoder_->Encode(timestamp_, block_.data(), perChannel, encoded_.size(), encoded_.data());
  // Counts samples per channel: at 48 kHz each block adds 480, whatever the channel count.
  timestamp_ += static_cast<uint32_t>(perChannel);
  // An encoder may give no bytes for a block, for instance while it gathers a longer packet; then
  // nothing is written.
  if (info.encoded_bytes > 0) stream_->Write(encoded_.data(), info.encoded_bytes);
}

}  // namespace webrtc
