/*
 * Turns incoming RTP packets into 10 ms playout blocks. ReceivedRTPPacket checks the header and
 * puts the payload in buffer_; GetPlayoutFrame takes packets out, decodes or conceals them into
 * pcm_, and converts one block to the caller's format. Both paths share the decoders, made on
 * first use for each payload type, and work under lock_, which the helpers expect to be held
 * already. Sound needs both StartReceive and StartPlayout, and after an underrun playback has to
 * pass its start condition again.
 */
#include "rtc/voice/channel.h"

#include <algorithm>
#include <cstring>

#include "rtc/audio/acm_codec_database.h"
#include "rtc/audio/neteq_decoder.h"
#include "rtc/voice/opus_plc_decoder.h"

namespace webrtc {
namespace voe {
namespace {

// Room for the longest packet a decoder gives: 120 ms of stereo Opus.
constexpr size_t kDecodeCapacity = 5760 * 2;

bool isOpus(int type) { return type == kDecoderOpus || type == kDecoderOpus_2ch; }

}  // namespace

Channel::Channel(int id, const Config& config, const VoiceCodecSet& codecs)
    : id_(id),
      codecs_(codecs),
      mix_info_(config.Get<MixInfoConfig>()),
      max_delay_ms_(codecs.JitterSettings().max_delay_ms),
      media_time_(config.Get<MediaTimeConfig>()),
      buffer_(config.Get<NetEqCapacityConfig>().enabled && config.Get<NetEqCapacityConfig>().capacity > 0
                  ? static_cast<size_t>(config.Get<NetEqCapacityConfig>().capacity)
                  : static_cast<size_t>(codecs.JitterSettings().max_packets)) {
  // Every row of the codec table is a receive payload of a new channel; rows the codec set
  // cannot decode stay known, and their packets are dropped.
  for (int i = 0; i < acm2::ACMCodecDB::kNumCodecs; ++i) {
    CodecInst row;
    if (acm2::ACMCodecDB::Codec(i, &row) != 0 || !acm2::ACMCodecDB::ValidPayloadType(row.pltype)) continue;
    payloads_[row.pltype] = Payload{row, codecs_.DecoderType(row)};
  }
  decode_buf_.resize(kDecodeCapacity);
}

Channel::~Channel() { recorder_.stop(); }

int Channel::RegisterExternalTransport(Transport* transport) {
  std::lock_guard<std::mutex> guard(lock_);
  // A second transport is refused until the first is deregistered.
  if (!transport || transport_) return -1;
  transport_ = transport;
  return 0;
}

int Channel::DeRegisterExternalTransport() {
  std::lock_guard<std::mutex> guard(lock_);
  transport_ = nullptr;
  return 0;
}

int Channel::SetRecPayloadType(const CodecInst& codec) {
  if (!acm2::ACMCodecDB::ValidPayloadType(codec.pltype)) return -1;
  CodecInst c = codec;
  // Terminating the copied name keeps string lookups inside the array, whatever the caller passed.
  c.plname[sizeof c.plname - 1] = '\0';
  const int type = codecs_.DecoderType(c);
  if (type < 0) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  payloads_[c.pltype] = Payload{c, type};
  // Drops the decoder built for the old mapping, or the remembered failure to build one, so that
  // the next packet makes a new one. last_decoder_ may point into the erased entry and has to be
  // cleared with it.
  decoders_.erase(c.pltype);
  last_decoder_ = nullptr;
  return 0;
}

int Channel::StartReceive() {
  std::lock_guard<std::mutex> guard(lock_);
  receiving_ = true;
  return 0;
}

int Channel::StopReceive() {
  std::lock_guard<std::mutex> guard(lock_);
  // Later packets are counted and discarded, while those already buffered can still be played.
  receiving_ = false;
  return 0;
}

int Channel::StartPlayout() {
  std::lock_guard<std::mutex> guard(lock_);
  playing_ = true;
  return 0;
}

int Channel::StopPlayout() {
  std::lock_guard<std::mutex> guard(lock_);
  playing_ = false;
  return 0;
}

bool Channel::Playing() const {
  std::lock_guard<std::mutex> guard(lock_);
  return playing_;
}

Channel::DecoderState* Channel::decoderFor(int payload_type) {
  auto d = decoders_.find(payload_type);
  if (d != decoders_.end()) return d->second.decoder ? &d->second : nullptr;
  // The entry is made before the checks, so a failure is remembered as an entry without a decoder
  // and is not retried for each packet. SetRecPayloadType erases it.
  DecoderState& state = decoders_[payload_type];
  auto p = payloads_.find(payload_type);
  if (p == payloads_.end() || p->second.decoder_type < 0) return nullptr;
  const int type = p->second.decoder_type;
  if (isOpus(type)) {
    state.decoder.reset(new OpusPlcDecoder(static_cast<size_t>(p->second.codec.channels)));
  } else {
    state.decoder.reset(codecs_.CreateDecoder(type));
  }
  if (!state.decoder) return nullptr;
  state.decoder->Init();
  state.rate = codecs_.DecoderSampleRateHz(type);
  state.channels = state.decoder->Channels();
  // A 10 ms block must be a whole number of samples: 48000 Hz gives 480 per channel, while 11025
  // is no multiple of 100 and is refused.
  if (state.rate < 100 || state.rate % 100 != 0 || state.channels < 1 || state.channels > 2) {
    state.decoder.reset();
    return nullptr;
  }
  return &state;
}

int Channel::ReceivedRTPPacket(const uint8_t* data, size_t length) {
  // RFC 3550 header: version 2, CSRCs, optional extension and padding.
  if (!data || length < 12 || (data[0] >> 6) != 2) return -1;
  // Each CSRC adds 4 bytes. With two of them and an extension of one word, the payload starts at
  // 12 + 8 + 4 + 4 = 28.
  size_t header = 12 + 4 * static_cast<size_t>(data[0] & 0x0F);
  if (length < header) return -1;
  if (data[0] & 0x10) {
    if (length < header + 4) return -1;
    header += 4 + 4 * ((static_cast<size_t>(data[header + 2]) << 8) | data[header + 3]);
    if (length < header) return -1;
  }
  size_t end = length;
  if (data[0] & 0x20) {
    const size_t padding = data[length - 1];
    // The last byte counts the padding including itself, so 0 is invalid. Padding may fill
    // everything after the header; such a packet passes here and is discarded below as empty.
    if (padding == 0 || padding > end - header) return -1;
    end -= padding;
  }
  const int pt = data[1] & 0x7F;
  const uint16_t seq = static_cast<uint16_t>((data[2] << 8) | data[3]);
  const uint32_t ts = (static_cast<uint32_t>(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
  std::lock_guard<std::mutex> guard(lock_);
  ++stats_.packets_received;
  DecoderState* dec = receiving_ && end > header ? decoderFor(pt) : nullptr;
  if (!dec) {
    // A well-formed packet that cannot be used is counted and answered with 0; -1 is kept for
    // malformed ones.
    ++stats_.packets_discarded;
    return 0;
  }
  const int duration = dec->decoder->PacketDuration(data + header, end - header);
  recv_rate_ = dec->rate;
  const int64_t arrival = media_time_.arrival_ms ? media_time_.arrival_ms() : -1;
  switch (buffer_.insert(seq, ts, pt, duration, data + header, end - header, arrival)) {
    case ReceiveBuffer::Insert::kLate:
    case ReceiveBuffer::Insert::kDuplicate: ++stats_.packets_late; break;
    case ReceiveBuffer::Insert::kReplacedOldest: ++stats_.packets_overflowed; break;
    case ReceiveBuffer::Insert::kInserted: break;
  }
  // More than the longest delay the codec set allows: drop from the front until it fits.
  ReceiveBuffer::Packet dropped;
  // One packet is kept however long it is. At 48000 Hz, 9600 buffered samples count as 200 ms.
  while (dec->rate > 0 && buffer_.size() > 1 &&
         buffer_.bufferedSamples() * 1000 / dec->rate > max_delay_ms_) {
    buffer_.take(&dropped);
    ++stats_.packets_overflowed;
  }
  return 0;
}

void Channel::decodeOne(ReceiveBuffer::Packet& packet) {
  DecoderState* dec = decoderFor(packet.payload_type);
  if (!dec) {
    ++stats_.packets_discarded;
    return;
  }
  AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
  // The capacity is given in bytes, but the result counts samples of all channels together.
  const int n = dec->decoder->Decode(packet.payload.data(), packet.payload.size(), dec->rate,
                                     decode_buf_.size() * sizeof(int16_t), decode_buf_.data(), &type);
  if (n <= 0) {
    ++stats_.packets_discarded;
    return;
  }
  if (dec->rate != pcm_rate_ || dec->channels != pcm_channels_) {
    // Another format: what is left of the previous one cannot be joined to it.
    pcm_.clear();
    pcm_read_ = 0;
    pcm_rate_ = dec->rate;
    pcm_channels_ = dec->channels;
  }
  pcm_.insert(pcm_.end(), decode_buf_.begin(), decode_buf_.begin() + n);
  last_decoder_ = dec;
  // Length per channel: 1920 stereo values give 960, which concealOne takes as the length of a
  // lost packet.
  last_duration_ = n / static_cast<int>(dec->channels);
  ++stats_.packets_decoded;
}

void Channel::concealOne() {
  ++stats_.packets_concealed;
  // Without a decoded packet to go by there is no length or format to fill, so the gap is counted
  // but adds no samples.
  if (!last_decoder_ || last_duration_ <= 0 || pcm_rate_ == 0) return;
  int n = -1;
  // Only the Opus decoder can make up a replacement. For others, or when that fails, silence of
  // the same length keeps later audio in its place: 960 stereo samples become 1920 zeros.
  if (auto* opus = dynamic_cast<OpusPlcDecoder*>(last_decoder_->decoder.get())) {
    n = opus->DecodePlc(static_cast<size_t>(last_duration_), decode_buf_.size() * sizeof(int16_t),
                        decode_buf_.data());
  }
  if (n > 0) {
    pcm_.insert(pcm_.end(), decode_buf_.begin(), decode_buf_.begin() + n);
  } else {
    pcm_.insert(pcm_.end(), static_cast<size_t>(last_duration_) * pcm_channels_, 0);
  }
}

bool Channel::nextPacketDue(int64_t pos, int64_t ahead_ms, bool playing) const {
  const int64_t arrival = buffer_.nextArrival();
  if (arrival < 0) return true;
  // A new start lands on the block nearest to the arrival.
  return playing ? arrival <= pos + ahead_ms + kArrivalSlackMs : arrival <= pos + ahead_ms + 5;
}

void Channel::GetPlayoutFrame(int rate, size_t channels, int16_t* out) {
  const size_t outSamples = static_cast<size_t>(rate / 100) * channels;
  // Silence goes in first, so an early return or a failed conversion still leaves a valid block.
  std::fill(out, out + outSamples, 0);
  std::lock_guard<std::mutex> guard(lock_);
  if (!playing_) return;
  // Comparing needs both clocks; without them -1 makes the amount of buffered audio decide the
  // start.
  const int64_t pos = media_time_.playout_ms && media_time_.arrival_ms ? media_time_.playout_ms() : -1;
  if (prebuffering_) {
    bool start;
    if (pos >= 0) {
      start = buffer_.size() > 0 && nextPacketDue(pos, 0, false);
    } else {
      int bufferedMs = 0;
      if (buffer_.size() > 0 && recv_rate_ > 0) {
        bufferedMs = static_cast<int>(buffer_.bufferedSamples() * 1000 / recv_rate_);
      }
      start = bufferedMs >= kTargetDelayMs;
    }
    if (!start) {
      // Recording the silence of the wait keeps the recording in step with playout. Blocks
      // requested while playout is stopped are not recorded.
      recorder_.record(out, rate, channels);
      return;
    }
    prebuffering_ = false;
  }
  bool underrun = false;
  // Gathers 10 ms in the decoder's own format. At 48000 Hz stereo that is 960 values, so a 20 ms
  // packet of 1920 serves two calls. A rate of 0 means that nothing has been decoded yet.
  while (!underrun && (pcm_rate_ == 0 || pcm_.size() - pcm_read_ < static_cast<size_t>(pcm_rate_ / 100) * pcm_channels_)) {
    // On a media clock, a packet that arrived well after its place waits for its arrival.
    if (pos >= 0 && pcm_rate_ > 0 && pcm_channels_ > 0 &&
        !nextPacketDue(pos, static_cast<int64_t>((pcm_.size() - pcm_read_) / pcm_channels_) * 1000 / pcm_rate_,
                       true)) {
      // Samples left in pcm_ play before the next packet, so their length was added to the
      // position: 480 stereo values at 48000 Hz put that packet 5 ms ahead.
      underrun = true;
      break;
    }
    ReceiveBuffer::Packet packet;
    switch (buffer_.take(&packet)) {
      case ReceiveBuffer::Take::kPacket: decodeOne(packet); break;
      case ReceiveBuffer::Take::kGap: concealOne(); break;
      case ReceiveBuffer::Take::kEmpty: underrun = true; break;
    }
  }
  if (pcm_rate_ > 0) {
    const size_t need = static_cast<size_t>(pcm_rate_ / 100) * pcm_channels_;
    block_.assign(need, 0);
    // On an underrun the remaining samples are still played, and the rest of the block stays zero.
    const size_t have = std::min(need, pcm_.size() - pcm_read_);
    std::copy(pcm_.begin() + pcm_read_, pcm_.begin() + pcm_read_ + have, block_.begin());
    pcm_read_ += have;
    // Played samples are erased in batches, which avoids shifting the vector for every block.
    if (pcm_read_ > 4096) {
      pcm_.erase(pcm_.begin(), pcm_.begin() + pcm_read_);
      pcm_read_ = 0;
    }
    if (have > 0 && converter_.convert(block_.data(), pcm_rate_, pcm_channels_, rate, channels, &converted_)) {
      std::copy(converted_.begin(), converted_.end(), out);
    }
  }
  if (underrun) {
    ++stats_.underruns;
    // The next call goes through the start condition again, so playback resumes with audio in hand
    // or on the packet's arrival time.
    prebuffering_ = true;
  }
  recorder_.record(out, rate, channels);
}

int Channel::StartRecordingPlayout(OutStream* stream, const CodecInst& codec) {
  // The recorder is fed by GetPlayoutFrame and gets each block after conversion, in the format of
  // that call.
  return recorder_.start(stream, codec, codecs_);
}

int Channel::StopRecordingPlayout() {
  recorder_.stop();
  return 0;
}

Channel::Statistics Channel::statistics() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stats_;
}

}  // namespace voe
}  // namespace webrtc
