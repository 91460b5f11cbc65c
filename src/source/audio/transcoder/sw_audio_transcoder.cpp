/*
 * Re-codes audio packets from one codec to another. Each payload is decoded to 16-bit PCM, passed
 * through the optional gain hook and queued in a byte FIFO; the FIFO is then drained in 10 ms
 * blocks, which are brought to the encoder's rate and channel count, encoded and handed to the
 * listener. The block sizes are fixed in the constructor from the two codecs. A listener has to be
 * set before Transcodec does any work, and PCM short of a whole block waits for the next call.
 * Nothing here locks, so calls on one object must not overlap.
 */
#include "audio/transcoder/sw_audio_transcoder.h"

#include <cstring>

#include "comm/comm_log.h"
#include "comm/result_codes.h"

namespace vexo {

AudioTranscoder::AudioTranscoder() = default;
AudioTranscoder::AudioTranscoder(const AudioTranscoder&) {}
AudioTranscoder& AudioTranscoder::operator=(const AudioTranscoder&) { return *this; }
AudioTranscoder::~AudioTranscoder() = default;

AudioTranscoder* AudioTranscoder::Create(const ovk::AudioCodecInst& in,
                                         const ovk::AudioCodecInst& out) {
  return new SWAudioTranscoder(AudioDecoder::Create(in), AudioEncoder::Create(out));
}

// Owns both codecs from here on. Sizes are bytes of 10 ms: decoding 48000 Hz stereo for a 16000 Hz
// mono encoder gives an in block of 48000 / 100 * 2 * 2 = 1920, a mid block of 640 and an out
// block of 320.
SWAudioTranscoder::SWAudioTranscoder(AudioDecoder* decoder, AudioEncoder* encoder)
    : decoder_(decoder), encoder_(encoder), fifo_(std::make_shared<rtc::CircularBuffer>(kFifoBytes)) {
  // With a codec missing the sizes stay 0 and the setters answer kResultBadStream. The FIFO exists
  // even then, so HasPendingPcm can still be called.
  if (!decoder_ || !encoder_) return;
  decRate_ = decoder_->sampleRate();
  decChannels_ = decoder_->channels();
  encRate_ = encoder_->sampleRateHz();
  encChannels_ = encoder_->numChannels();
  inBlockBytes_ = static_cast<uint16_t>(decRate_ / 100 * decChannels_ * 2);
  // Resampling comes before channel conversion, so this block has the encoder's rate but still the
  // decoder's channels.
  midBlockBytes_ = static_cast<uint16_t>(encRate_ / 100 * decChannels_ * 2);
  outBlockBytes_ = static_cast<uint16_t>(encRate_ / 100 * encChannels_ * 2);
  packetPcmBytes_ = static_cast<uint16_t>(encoder_->max10MsFramesInAPacket() * outBlockBytes_);
  maxEncodedBytes_ = static_cast<uint16_t>(encoder_->maxEncodedBytes());
  encoded_.resize(maxEncodedBytes_);
  KZM_LOG_THIS(LS_INFO, "SWAudioTranscoder::SWAudioTranscoder")
      << "buff len pcm dec:" << kDecodeCapacity << " res:" << inBlockBytes_
      << " mts:" << midBlockBytes_ << " enc:" << packetPcmBytes_ << " 10ms:" << outBlockBytes_
      << " out enc max:" << maxEncodedBytes_;
}

// The totals show where audio was lost: decode in minus out counts failed or empty decodes, encode
// in minus out counts failed encodes.
SWAudioTranscoder::~SWAudioTranscoder() {
  decoder_.reset();
  encoder_.reset();
  KZM_LOG_THIS(LS_INFO, "SWAudioTranscoder::~SWAudioTranscoder")
      << " release trans: dec in-" << decIn_ << " out-" << decOut_ << " enc in-" << encIn_
      << " out-" << encOut_;
  dumpIn_.close();
  dumpOut_.close();
}

int SWAudioTranscoder::SetListener(Listener listener) {
  if (!decoder_ || !encoder_) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::SetListener") << "invalid status, enc and dec is null.";
    return kResultBadStream;
  }
  listener_ = std::move(listener);
  return 0;
}

int SWAudioTranscoder::SetGainFunc(GainFunc gain) {
  if (!decoder_ || !encoder_) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::SetGainFunc") << "invalid status, enc and dec is null.";
    return kResultBadStream;
  }
  gain_ = std::move(gain);
  return 0;
}

uint16_t SWAudioTranscoder::Max10MsFramesInAPacket() {
  return encoder_ ? static_cast<uint16_t>(encoder_->max10MsFramesInAPacket()) : 2;
}

// The timestamp argument is ignored; the listener gets the one the encoder reports. One payload
// can lead to no packet, one or several: 20 ms of PCM on an empty FIFO makes two trips through the
// loop.
int SWAudioTranscoder::Transcodec(uint32_t, const uint8_t* payload, uint16_t len) {
  if (!listener_ || !decoder_ || !encoder_) return 0;
  if (decodeBuf_.empty()) decodeBuf_.resize(kDecodeCapacity / 2);
  ++decIn_;
  // Capacity going in, decoded size coming out. 32767 samples make 65534 bytes, which just fits
  // the 16-bit count.
  uint16_t bytes = static_cast<uint16_t>(decodeBuf_.size() * 2);
  const int dr = decoder_->decode(payload, len, decoder_->sampleRate(), &bytes, decodeBuf_.data());
  if (dr != 0) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Transcodec")
        << "Decode failed. ret=" << dr << ",encoded_in_bytes" << len;
    return dr;
  }
  if (bytes == 0) return 0;
  if (gain_) gain_(decodeBuf_.data(), bytes);
  // A full FIFO drops what does not fit, silently: the decoded payload still counts.
  droppedPcm_ += bytes - fifo_->Write(decodeBuf_.data(), bytes);
  ++decOut_;
  uint16_t blockBytes = 0;
  // Null ends the loop both when less than a block is queued and when a block could not be
  // converted.
  while (const int16_t* block = Resample(outBlockBytes_, &blockBytes)) {
    ++encIn_;
    const uint16_t samples = static_cast<uint16_t>(blockBytes / (encoder_->numChannels() * 2));
    // Set again for each block, because encode replaces the capacity with the size it wrote.
    uint16_t encodedBytes = maxEncodedBytes_;
    int rtpTs = 0;
    const int er = encoder_->encode(0, block, samples, &encodedBytes, encoded_.data(), &rtpTs);
    if (er != 0) {
      KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Transcodec")
          << "Encode failed. ret=" << er << ",num_samples_per_channel" << samples;
      // The failed block is already out of the FIFO; blocks behind it stay queued until the next
      // payload.
      return er;
    }
    ++encOut_;
    // Zero bytes means the block was taken without giving a packet. The listener is passed
    // encoded_ itself, which the next block overwrites, so it must copy what it wants to keep.
    if (listener_ && encodedBytes != 0) {
      listener_(encoded_.data(), encodedBytes, static_cast<uint32_t>(rtpTs));
    }
  }
  return 0;
}

// Called only when the channel counts differ, and handles one against two channels. Stereo is
// averaged in int, so the sum cannot overflow: 1000 and 2001 give 3001 >> 1 = 1500. Mono is
// written to both sides.
void SWAudioTranscoder::convertChannels(const int16_t* src, size_t samplesPerChannel,
                                        int16_t* dst) const {
  if (encChannels_ == 1) {
    for (size_t i = 0; i < samplesPerChannel; ++i) {
      dst[i] = static_cast<int16_t>((src[2 * i] + src[2 * i + 1]) >> 1);
    }
  } else {
    for (size_t i = 0; i < samplesPerChannel; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
  }
}

void SWAudioTranscoder::dump(DumpFile& file, const char* prefix, const void* data, size_t bytes) {
  if (dumpFailed_) return;
  if (!file.file()) {
    // The name is only as unique as the second it was made in: a name already taken (by an
    // earlier transcoder or by anyone else) is never reused, the next free one is.
    bool opened = file.open(prefix, ".pcm");
    for (int i = 1; !opened && i < 100; ++i) {
      opened = file.open(prefix, "_" + std::to_string(i) + ".pcm");
    }
    if (!opened) {
      // The flag is shared by both dumps, so one file that cannot be created stops the other dump
      // as well, for the life of the object.
      dumpFailed_ = true;
      KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Resample") << "dump file not created: " << prefix;
      return;
    }
  }
  fwrite(data, 1, bytes, file.file());
}

// The block returned lies in outPcm_ and is valid until the next call. Equal rates need at most a
// channel conversion; otherwise the resampler runs first, at the decoder's channel count.
const int16_t* SWAudioTranscoder::Resample(uint16_t asked, uint16_t* blockBytes) {
  if (asked > packetPcmBytes_) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Resample")
        << "get len:" << asked << " > max len:" << packetPcmBytes_;
    return nullptr;
  }
  if (outPcm_.empty()) outPcm_.resize(packetPcmBytes_ / 2);
  const bool sameChannels = decChannels_ == encChannels_;
  if (decRate_ == encRate_) {
    // Tested before reading, so that a partial block stays in the FIFO and is completed by the
    // next payload.
    if (fifo_->Size() < inBlockBytes_) return nullptr;
    int16_t* target = sameChannels ? outPcm_.data() : nullptr;
    if (!sameChannels) {
      if (inBlock_.empty()) inBlock_.resize(inBlockBytes_ / 2);
      target = inBlock_.data();
    }
    const size_t got = fifo_->Read(target, inBlockBytes_);
    if (got < inBlockBytes_) {
      KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Resample") << "get len:" << got << " need len:" << inBlockBytes_;
      return nullptr;
    }
    if (sameChannels) {
      *blockBytes = inBlockBytes_;
      return outPcm_.data();
    }
    const size_t perChannel = inBlockBytes_ / (2 * decChannels_);
    convertChannels(inBlock_.data(), perChannel, outPcm_.data());
    *blockBytes = static_cast<uint16_t>(perChannel * encChannels_ * 2);
    return outPcm_.data();
  }
  if (!resampler_) {
    resampler_ = std::make_unique<AudioResamplerImp2>(decRate_, encRate_, decChannels_);
    inBlock_.resize(inBlockBytes_ / 2);
    KZM_LOG_THIS(LS_INFO, "SWAudioTranscoder::Resample")
        << "resampler src: " << decRate_ << " " << decChannels_ << " dst:" << encRate_ << " "
        << encChannels_;
  }
  if (!sameChannels && midBlock_.empty()) midBlock_.resize(midBlockBytes_ / 2);
  if (fifo_->Size() < inBlockBytes_) return nullptr;
  const size_t got = fifo_->Read(inBlock_.data(), inBlockBytes_);
  if (got < inBlockBytes_) {
    // A partly filled block would carry stale samples of the block before.
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Resample") << "get len:" << got << " need len:" << inBlockBytes_;
    return nullptr;
  }
  if (dump_) dump(dumpIn_, "res_in_", inBlock_.data(), inBlockBytes_);
  int16_t* target = sameChannels ? outPcm_.data() : midBlock_.data();
  // The capacity is in samples, not bytes, as is the resampler's result.
  const int capacity = sameChannels ? static_cast<int>(outPcm_.size()) : static_cast<int>(midBlock_.size());
  const int samples = resampler_->Resample10Msec(inBlock_.data(), target, capacity);
  // The input block has already been consumed, so a failed conversion loses its 10 ms.
  if (samples < 1) {
    KZM_LOG_THIS(LS_WARNING, "SWAudioTranscoder::Resample")
        << "Resample failed. samples=" << samples << " in bytes:" << inBlockBytes_ << " out cap:" << asked;
    return nullptr;
  }
  if (dump_) dump(dumpOut_, "res_ot_", target, static_cast<size_t>(samples) * 2);
  if (sameChannels) {
    *blockBytes = static_cast<uint16_t>(samples * 2);
    return outPcm_.data();
  }
  // The result counts the samples of all channels together: 320 from stereo are 160 per channel.
  const size_t perChannel = static_cast<size_t>(samples) / static_cast<size_t>(decChannels_);
  convertChannels(midBlock_.data(), perChannel, outPcm_.data());
  *blockBytes = static_cast<uint16_t>(perChannel * encChannels_ * 2);
  return outPcm_.data();
}

}  // namespace vexo
