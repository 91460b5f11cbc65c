#pragma once
// One receive channel of the engine: RTP in, through the jitter buffer and the payload's
// decoder, out as 10 ms blocks of playout in the mix's format.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/audio/codec_inst.h"
#include "rtc/voice/config.h"
#include "rtc/voice/playout_recorder.h"
#include "rtc/voice/receive_buffer.h"
#include "rtc/voice/voice_codec_set.h"

namespace webrtc {

class Transport;

namespace voe {

class Channel {
 public:
  // Playout starts once this much audio is buffered, and again after the buffer ran dry.
  static constexpr int kTargetDelayMs = 60;
  // On a media clock (MediaTimeConfig) a stream starts where its first packet arrived, and a
  // packet that arrived this much later than its place after the one before starts the stream
  // anew where it arrived (the sender paused, or the recording's clock jumped); a later arrival
  // by less is the senders' jitter, and the packet keeps its place.
  static constexpr int kArrivalSlackMs = 40;

  struct Statistics {
    uint64_t packets_received = 0;
    uint64_t packets_late = 0;          // behind the playout point, or duplicates
    uint64_t packets_discarded = 0;     // no decoder for the payload type, malformed, not receiving
    uint64_t packets_overflowed = 0;    // pushed out of a full buffer
    uint64_t packets_decoded = 0;
    uint64_t packets_concealed = 0;     // gaps filled by concealment or silence
    uint64_t underruns = 0;
  };

  Channel(int id, const Config& config, const VoiceCodecSet& codecs);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int id() const { return id_; }
  const MixInfoConfig& mixInfo() const { return mix_info_; }

  int RegisterExternalTransport(Transport* transport);
  int DeRegisterExternalTransport();
  // Maps the description's payload type to its codec (replacing the table's row of that
  // type); -1 when the codec cannot be decoded here.
  int SetRecPayloadType(const CodecInst& codec);
  int StartReceive();
  int StopReceive();
  int StartPlayout();
  int StopPlayout();
  bool Playing() const;

  // -1 for a packet that is not RTP.
  int ReceivedRTPPacket(const uint8_t* data, size_t length);
  // One 10 ms block of this channel's playout (rate / 100 samples per channel); silence while
  // nothing can be played. Also feeds the channel's playout recording.
  void GetPlayoutFrame(int rate, size_t channels, int16_t* out);

  int StartRecordingPlayout(OutStream* stream, const CodecInst& codec);
  int StopRecordingPlayout();

  Statistics statistics() const;

 private:
  struct Payload {
    CodecInst codec;
    int decoder_type = -1;
  };
  struct DecoderState {
    std::unique_ptr<AudioDecoder> decoder;
    int rate = 0;
    size_t channels = 0;
  };
  // The three helpers of the receive and playout paths expect lock_ held.
  DecoderState* decoderFor(int payload_type);
  void decodeOne(ReceiveBuffer::Packet& packet);
  void concealOne();
  // On a media clock: whether the next packet is due for the sound that starts ahead_ms after
  // the block at position pos (its arrival has come, give or take the slack while playing).
  bool nextPacketDue(int64_t pos, int64_t ahead_ms, bool playing) const;

  const int id_;
  const VoiceCodecSet& codecs_;
  const MixInfoConfig mix_info_;
  const int max_delay_ms_;
  const MediaTimeConfig media_time_;

  // Taken by every call from the network, the playout and the application for its whole
  // work, so that a packet, a block of playout and a change of tables never interleave.
  mutable std::mutex lock_;
  // guarded by lock_ (payloads_ and decode_buf_ are also set up by the constructor, before the
  // channel is shared):
  Transport* transport_ = nullptr;
  bool receiving_ = false;
  bool playing_ = false;
  std::map<int, Payload> payloads_;
  std::map<int, DecoderState> decoders_;
  ReceiveBuffer buffer_;
  bool prebuffering_ = true;
  // Decoded audio waiting to be played, in the format of the decoder that made it.
  std::vector<int16_t> pcm_;
  size_t pcm_read_ = 0;
  int pcm_rate_ = 0;
  size_t pcm_channels_ = 0;
  DecoderState* last_decoder_ = nullptr;
  int last_duration_ = 0;  // samples per channel of the last packet played
  int recv_rate_ = 0;      // decoder rate of the packets arriving
  std::vector<int16_t> decode_buf_;
  std::vector<int16_t> block_;
  FormatConverter converter_;
  std::vector<int16_t> converted_;
  Statistics stats_;

  // Not guarded by lock_: the recorder has its own lock, and is started and stopped without
  // the channel's.
  PlayoutRecorder recorder_;
};

}  // namespace voe
}  // namespace webrtc
