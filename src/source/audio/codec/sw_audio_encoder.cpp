/*
 * Cuts PCM of any length into 10 ms blocks and encodes them into packets. create chooses an AAC or
 * a speech encoder, wraps it and has initMembers set the block size before the caller gets the
 * object. encode then passes blocks to encodeBlock, either straight from the input or through
 * pcm_, where a remainder waits for the next call. The waiting PCM and the RTP timestamp carry
 * over between calls without a lock, so calls on one object must not overlap.
 */
#include "audio/codec/sw_audio_encoder.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "audio/codec/audio_codec_inst.h"
#include "audio/kit/aac_codec_set.h"
#include "audio/kit/audio_encoder_software_aac.h"
#include "comm/comm_log.h"

namespace vexo {

AudioEncoder::AudioEncoder() = default;
AudioEncoder::AudioEncoder(const AudioEncoder&) {}
AudioEncoder& AudioEncoder::operator=(const AudioEncoder&) { return *this; }
AudioEncoder::~AudioEncoder() = default;

AudioEncoder* AudioEncoder::Create(const ovk::AudioCodecInst& codec) {
  return SWAudioEncoder::create(codec);
}

SWAudioEncoder* SWAudioEncoder::create(const ovk::AudioCodecInst& codec) {
  // The name in this copy is always terminated, which the string comparisons below need.
  const webrtc::CodecInst k = engineCodecInst(codec);
  std::unique_ptr<webrtc::AudioEncoder> encoder;
  bool l16 = false;
  if (k.plfreq <= 0 || k.plfreq > 65535 || k.channels < 1 || k.channels > 2) {
    // Rates are reported in 16 bits and the PCM paths handle mono and stereo only.
  } else if (strncasecmp(k.plname, "aac", 3) == 0) {
    const bool raw = isaAACRaw(codec);
    auto aac = std::make_unique<webrtc::AudioEncoderSoftwareAac>(
        webrtc::AudioEncoderSoftwareAac::ConfigFrom(k, raw));
    // Settings that are not valid leave encoder null and so end in the common error exit below.
    if (aac->valid()) encoder = std::move(aac);
  } else {
    l16 = strcasecmp(k.plname, "l16") == 0;
    encoder = webrtc::acm2::CreateSpeechEncoder(k);
  }
  // Below 100 Hz the division by 100 would give blocks of zero samples.
  if (!encoder || encoder->SampleRateHz() < 100) {
    KZM_LOG(LS_ERROR) << "encoder not supported. " << toString(codec);
    return nullptr;
  }
  KZM_LOG(LS_INFO) << "create encoder " << toString(codec) << " imp:" << static_cast<const void*>(encoder.get());
  auto* wrapper = new SWAudioEncoder(std::move(encoder), k.plname, l16);
  // Until this runs pcm10msBytes_ is 0, and encode gives nothing while it is.
  wrapper->initMembers();
  return wrapper;
}

SWAudioEncoder::SWAudioEncoder(std::unique_ptr<webrtc::AudioEncoder> encoder,
                               const std::string& name, bool l16)
    : encoder_(std::move(encoder)), name_(name), l16_(l16) {}

SWAudioEncoder::~SWAudioEncoder() = default;

void SWAudioEncoder::initMembers() {
  // For 16000 Hz mono: 160 samples * 1 channel * 2 bytes = 320. For 48000 Hz stereo: 1920.
  pcm10msBytes_ = static_cast<uint16_t>(encoder_->SampleRateHz() / 100 * encoder_->NumChannels() * 2);
  KZM_LOG_THIS(LS_INFO, "SWAudioEncoder::initMembers")
      << name_ << " param: " << encoder_->SampleRateHz() << " " << encoder_->NumChannels()
      << " pcm4enc:" << pcm10msBytes_ << " enc:" << encoder_->MaxEncodedBytes() << " "
      << encoder_->RtpTimestampRateHz() << " " << encoder_->Num10MsFramesInNextPacket() << " "
      << encoder_->Max10MsFramesInAPacket() << " " << encoder_->GetTargetBitrate();
}

size_t SWAudioEncoder::encodeBlock(const int16_t* block, size_t room, uint8_t* out, int* outTs) {
  const int tsRate = encoder_->RtpTimestampRateHz();
  // The step is 10 ms of the RTP clock, which can differ from the sample rate. It is added before
  // encoding, so at 48000 the first block carries 480, not 0. It is also added when no packet
  // comes out, so the timestamps keep pace with the audio taken.
  rtpTimestamp_ += static_cast<uint32_t>((tsRate > 0 ? tsRate : 16000) / 100);
  const webrtc::AudioEncoder::EncodedInfo info = encoder_->Encode(
      rtpTimestamp_, block, static_cast<size_t>(encoder_->SampleRateHz() / 100), room, out);
  // A codec that gathers several blocks into one packet gives 0 bytes until the packet is
  // complete. outTs is then left alone and still holds the last packet written in this call.
  if (info.encoded_bytes == 0 || info.encoded_bytes > room) return 0;
  *outTs = static_cast<int>(info.encoded_timestamp ? info.encoded_timestamp : rtpTimestamp_);
  if (l16_) {
    // The L16 encoder writes network byte order; callers of this wrapper take host samples.
    for (size_t i = 0; i + 1 < info.encoded_bytes; i += 2) std::swap(out[i], out[i + 1]);
  }
  return info.encoded_bytes;
}

int SWAudioEncoder::encode(int, const int16_t* pcm, uint16_t samplesPerChannel,
                           uint16_t* inOutBytes, uint8_t* out, int* outTs) {
  if (!inOutBytes) return 0;
  const size_t capacity = *inOutBytes;
  *inOutBytes = 0;
  int lastTs = 0;
  if (outTs) *outTs = 0;
  if (!pcm || !out || pcm10msBytes_ == 0) return 0;
  const size_t bytes = static_cast<size_t>(samplesPerChannel) * encoder_->NumChannels() * 2;
  size_t written = 0;
  // A block is only taken while a whole packet fits: the codec would otherwise lose it.
  const size_t minRoom = std::max(kMinOutputRoom, encoder_->MaxEncodedBytes());
  // The shortcut needs an empty buffer, or this block would overtake older PCM. With too little
  // room the PCM goes to the buffer instead, and a later call with more room can encode it.
  if (bytes == pcm10msBytes_ && buffered_ == 0 && capacity >= minRoom) {
    // One whole block with nothing waiting before it: no need to copy it.
    written = encodeBlock(pcm, capacity, out, &lastTs);
  } else {
    if (pcm_.empty()) {
      pcm_.resize(kPcmBufferBytes);
      scratch_.resize(pcm10msBytes_ / 2);
    }
    // With 8000 bytes waiting and 320 arriving, 192 fit into the 8192 and 128 are counted as
    // dropped.
    const size_t fits = std::min(bytes, kPcmBufferBytes - buffered_);
    memcpy(pcm_.data() + buffered_, pcm, fits);
    buffered_ += fits;
    // What does not fit is dropped silently: encode reports no errors.
    dropped_ += bytes - fits;
    size_t consumed = 0;
    // With an empty buffer, 500 samples of 16000 Hz mono are 1000 bytes: given enough room, three
    // blocks of 320 are encoded and 40 bytes wait.
    while (buffered_ - consumed >= pcm10msBytes_ && capacity - written >= minRoom) {
      // The copy hands the encoder real int16_t samples rather than a cast pointer into the byte
      // buffer.
      memcpy(scratch_.data(), pcm_.data() + consumed, pcm10msBytes_);
      consumed += pcm10msBytes_;
      written += encodeBlock(scratch_.data(), capacity - written, out + written, &lastTs);
    }
    if (consumed > 0) {
      // The remainder can overlap its new place at the front, which memmove allows and memcpy does
      // not.
      memmove(pcm_.data(), pcm_.data() + consumed, buffered_ - consumed);
      buffered_ -= consumed;
    }
  }
  *inOutBytes = static_cast<uint16_t>(written);
  if (outTs) *outTs = lastTs;
  return 0;
}

uint16_t SWAudioEncoder::sampleRateHz() {
  // An encoder rate below 1 is reported as 16000.
  const int rate = encoder_->SampleRateHz();
  return static_cast<uint16_t>(rate < 1 ? 16000 : rate);
}

uint16_t SWAudioEncoder::numChannels() {
  return static_cast<uint16_t>(std::max<size_t>(1, encoder_->NumChannels()));
}

int SWAudioEncoder::maxEncodedBytes() { return static_cast<int>(encoder_->MaxEncodedBytes()); }

int SWAudioEncoder::num10MsFramesInNextPacket() {
  // Held to 1 to 3 blocks, so an answer of 6 is reported as 3.
  return std::min(3, std::max(1, encoder_->Num10MsFramesInNextPacket()));
}

int SWAudioEncoder::max10MsFramesInAPacket() { return std::max(1, encoder_->Max10MsFramesInAPacket()); }

// A negative answer from the encoder is reported as 0.
int SWAudioEncoder::targetBitrate() { return std::max(0, encoder_->GetTargetBitrate()); }

// Passed on unchecked; targetBitrate() asks the encoder again, so it need not return the same
// number.
void SWAudioEncoder::setTargetBitrate(int bps) { encoder_->SetTargetBitrate(bps); }

}  // namespace vexo
