#include "video_source_jitter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "comm/comm_log.h"
#include "comm/media_helpers.h"
#include "comm/result_codes.h"
#include "rtc_base/field_trial.h"
#include "rtc_base/logging.h"

using vexo::ovk::VideoCodec;

namespace {
constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH264Pps = 8;
constexpr size_t kParameterSetPacket = 100;
// How far before the held packet a packet may lie and still be a late one whose picture the
// frame assembler may hold (it keeps up to 100 frames).
constexpr int kLatePackets = 8 * static_cast<int>(RtpReorderBuffer::kSlots);

constexpr uint8_t kH264SliceFirst = 1;   // non-IDR slice ... IDR slice (5)
constexpr uint8_t kH264SliceLast = 5;
constexpr uint8_t kH265PictureLast = 31;  // VCL types 0..31; parameter sets and SEI above

// How far a frame's sender time may lie from the time its RTP clock paces it to before the
// frame follows its sender time. Later is where the senders' jitter lies, and a picture kept
// that much early has its sound trail it by no more than people accept (125 ms); earlier, a
// picture kept late has its sound lead it, which is noticed from 45 ms on.
constexpr int64_t kSenderLaterMs = 100;
constexpr int64_t kSenderEarlierMs = 30;

// The NAL type of the last unit a depacketised H.264 or H.265 packet carries: the packet's
// own, or the last unit of an aggregation packet; -1 when an aggregation does not parse.
int lastNalType(const webrtc::WebRtcRTPHeader& h, const uint8_t* payload, uint32_t length) {
  if (h.type.h264.packetization_type != webrtc::kH264StapA) return h.type.h264.nalu_type;
  const bool h265 = h.type.codec == webrtc::kRtpVideoH265;
  size_t at = h265 ? 2 : 1;  // the aggregation's own header
  int type = -1;
  while (payload && at + 2 < length) {
    const size_t size = (size_t(payload[at]) << 8) | payload[at + 1];
    at += 2;
    if (size == 0 || at + size > length) return -1;
    type = h265 ? (payload[at] >> 1) & 0x3f : payload[at] & 0x1f;
    at += size;
  }
  return type;
}

// Whether the packet's last NAL unit holds (part of) a picture, the only kind that can end a
// frame: parameter sets, SEI and delimiters come before the picture they belong to.
bool endsInPicture(const webrtc::WebRtcRTPHeader& h, const uint8_t* payload, uint32_t length) {
  if (h.type.codec != webrtc::kRtpVideoH264 && h.type.codec != webrtc::kRtpVideoH265) return true;
  const int type = lastNalType(h, payload, length);
  if (h.type.codec == webrtc::kRtpVideoH264) return type >= kH264SliceFirst && type <= kH264SliceLast;
  return type >= 0 && type <= kH265PictureLast;
}

int rotationDegrees(uint8_t cvo) {
  switch (cvo & 0x03) {
    case 1: return 90;
    case 2: return 180;
    case 3: return 270;
    default: return 0;
  }
}
}  // namespace

webrtc::RtpVideoCodecTypes rtpVideoTypeOfCodec(VideoCodec codec) {
  switch (codec) {
    case vexo::ovk::kVp8: return webrtc::kRtpVideoVp8;
    case vexo::ovk::kH264: return webrtc::kRtpVideoH264;
    case vexo::ovk::kH265: return webrtc::kRtpVideoH265;
    case vexo::ovk::kVp9: return webrtc::kRtpVideoGeneric;  // VP9 travels in generic payloads
    default: return webrtc::kRtpVideoNone;
  }
}

VideoSource* VideoSource::create(SourceType type, const std::string& name) {
  if (type != kRtpJitter) return nullptr;
  // The kit's own lines carry times and thread ids; no field trials are used.
  static std::once_flag kit_once;
  std::call_once(kit_once, [] {
    webrtc::field_trial::InitFieldTrialsFromString("");
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage::LogThreads(true);
  });
  return new VideoSourceJitter(false, name);
}

VideoSourceJitter::VideoSourceJitter(bool parseOnly, const std::string& name)
    : ListenerImp<VideoSource, EncodedFrameTransport>(
          "ListenerImp<class VideoSource,class EncodedFrameTransport>::setTransport"),
      parse_only_(parseOnly),
      name_(name) {
  KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::VideoSourceJitter") << "rid:" << name_;
}

VideoSourceJitter::~VideoSourceJitter() {
  KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::~VideoSourceJitter") << "rid:" << name_;
  destroy();
}

int VideoSourceJitter::setCodec(VideoCodec codec, bool noDecodeError) {
  std::lock_guard<std::mutex> in(input_lock_);
  if (parser_) {
    KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::setCodec")
        << "codec old:" << vexo::videoCodecName(codec_) << " new:" << codec;
    return vexo::kResultAlreadySet;
  }
  KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::setCodec")
      << "codec:" << vexo::videoCodecName(codec) << " noDecodeError:" << noDecodeError;
  codec_ = codec;
  rtp_video_type_ = rtpVideoTypeOfCodec(codec);
  depacketizer_.reset();
  parser_.reset(webrtc::RtpHeaderParser::Create());
  parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 1);
  parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
  parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 3);
  parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionVideoRotation, 4);
  parser_->RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransportSequenceNumber, 5);
  std::unique_ptr<webrtc::VCMJitterBuffer> jitter(new webrtc::VCMJitterBuffer());
  jitter->SetNackMode(webrtc::kNoNack, -1, -1);
  if (noDecodeError) {
    jitter->SetDecodeErrorMode(webrtc::kNoErrors);
  } else {
    jitter->SetDecodeErrorMode(webrtc::kSelectiveErrors);
    if (!reorder_) reorder_.reset(new RtpReorderBuffer());
  }
  jitter->Start();
  work_.assign(kMaxPacketLength, 0);
  std::lock_guard<std::recursive_mutex> out(deliver_lock_);
  jitter_ = std::move(jitter);
  return 0;
}

int VideoSourceJitter::destroy() {
  std::lock_guard<std::mutex> in(input_lock_);
  std::lock_guard<std::recursive_mutex> out(deliver_lock_);
  return destroyLocked();
}

int VideoSourceJitter::destroyLocked() {
  if (!parser_) return 0;
  KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::destroy") << "rid:" << name_;
  if (jitter_) jitter_->Stop();
  jitter_.reset();
  parser_.reset();
  depacketizer_.reset();
  reorder_.reset();
  copy_buffer_.clear();
  copy_buffer_.shrink_to_fit();
  work_.clear();
  work_.shrink_to_fit();
  rtp_video_type_ = webrtc::kRtpVideoNone;
  has_last_payload_type_ = false;
  has_last_seq_ = false;
  held_end_ = HeldEnd();
  has_prev_frame_ts_ = false;
  has_unwrapped_ts_ = false;
  has_sender_offset_ = false;
  has_last_time_ = false;
  last_ssrc_ = 0;
  last_rtp_ts_ = 0;
  started_ = false;
  width_ = height_ = 0;
  return 0;
}

int VideoSourceJitter::setUseRtpTimestamp(bool use) {
  std::lock_guard<std::recursive_mutex> out(deliver_lock_);
  if (use != use_rtp_timestamp_) {
    KZM_LOG_THIS(LS_INFO, "VideoSourceJitter::setUseRtpTimestamp")
        << "used " << (use ? "rtp" : "ntp") << " timestamp.";
  }
  use_rtp_timestamp_ = use;
  return 0;
}

std::string VideoSourceJitter::packetText(const webrtc::WebRtcRTPHeader& h,
                                          size_t payloadLen) const {
  std::ostringstream os;
  os << "p:" << h.header.sequenceNumber << "[ts:" << h.header.timestamp
     << " m:" << h.header.markerBit << " t:" << h.frameType << " " << payloadLen;
  if (h.type.codec == webrtc::kRtpVideoH264 || h.type.codec == webrtc::kRtpVideoH265) {
    os << " v " << (h.type.isFirstPacket ? "f" : " ") << (h.type.isLastPacket ? "l" : " ")
       << " nal:" << int(h.type.h264.nalu_type);
    switch (h.type.h264.packetization_type) {
      case webrtc::kH264FuA: os << " FuA"; break;
      case webrtc::kH264StapA: os << " StapA"; break;
      case webrtc::kH264SingleNalu: os << " Single"; break;
    }
  }
  os << "]";
  return os.str();
}

int VideoSourceJitter::parseHeaderPayload(const uint8_t* data, uint32_t len, bool copy,
                                          webrtc::WebRtcRTPHeader* header,
                                          const uint8_t** payload, uint32_t* payloadLen) {
  std::lock_guard<std::mutex> in(input_lock_);
  return parseLocked(data, len, copy, header, payload, payloadLen);
}

int VideoSourceJitter::parseLocked(const uint8_t* data, uint32_t len, bool copy,
                                   webrtc::WebRtcRTPHeader* header, const uint8_t** payload,
                                   uint32_t* payloadLen) {
  const char* method = "VideoSourceJitter::parseHeaderPayload";
  if (!header) return -1;
  *header = webrtc::WebRtcRTPHeader();
  if (!parser_ || !data || !parser_->Parse(data, len, &header->header)) {
    KZM_LOG_THIS(LS_WARNING, method) << "rtp header parse faild, len=" << len;
    return -1;
  }
  const webrtc::RTPHeader& rtp = header->header;
  if (!has_last_payload_type_ || rtp.payloadType != last_payload_type_) {
    has_last_payload_type_ = true;
    last_payload_type_ = rtp.payloadType;
    const VideoCodec codec = vexo::videoCodecFromPayloadType(rtp.payloadType);
    if (!parse_only_ && codec == vexo::ovk::kH265 && !reorder_) reorder_.reset(new RtpReorderBuffer());
    const bool changed = codec != codec_;
    if (changed) {
      codec_ = codec;
      rtp_video_type_ = rtpVideoTypeOfCodec(codec);
      depacketizer_.reset();
    }
    if (!parse_only_) {
      KZM_LOG(LS_VERBOSE) << static_cast<const void*>(this) << ": rtp ssrc:" << rtp.ssrc
                          << " payload:" << int(rtp.payloadType) << " "
                          << vexo::videoCodecName(codec_) << (changed ? " reset codec." : "");
    }
  }
  header->type.codec = rtp_video_type_;
  const size_t body = len - rtp.headerLength;
  if (rtp.paddingLength >= body) {
    header->frameType = webrtc::kEmptyFrame;
    header->type.isFirstPacket = true;
    header->type.isLastPacket = true;
    if (payload) *payload = nullptr;
    if (payloadLen) *payloadLen = 0;
    KZM_LOG(LS_VERBOSE) << static_cast<const void*>(this) << ": pkt video: ssrc=" << rtp.ssrc
                        << " padding pdu. " << packetText(*header, 0);
    return 0;
  }
  const uint8_t* body_ptr = data + rtp.headerLength;
  size_t body_len = body - rtp.paddingLength;
  if (copy) {
    // Only the first bytes matter to callers that look at NAL headers.
    body_len = std::min(body_len, kCopyLength);
    copy_buffer_.resize(kCopyLength);
    std::memcpy(copy_buffer_.data(), body_ptr, body_len);
    body_ptr = copy_buffer_.data();
  }
  if (!depacketizer_) depacketizer_.reset(webrtc::RtpDepacketizer::Create(rtp_video_type_));
  if (!depacketizer_) {
    KZM_LOG_THIS(LS_WARNING, method) << "pkt video: ssrc=" << rtp.ssrc
                                     << " depacketizer create faild, codec=" << int(rtp_video_type_);
    return -2;
  }
  webrtc::RtpDepacketizer::ParsedPayload parsed;
  if (!depacketizer_->Parse(&parsed, body_ptr, body_len)) {
    KZM_LOG_THIS(LS_WARNING, method)
        << "pkt video: ssrc=" << rtp.ssrc << ",depacketizer parse faild, pt = "
        << int(rtp.payloadType) << ",codecType = " << int(rtp_video_type_) << ",len = " << len;
    return -3;
  }
  header->frameType = parsed.frame_type;
  header->type = parsed.type;
  header->type.rotation = webrtc::kVideoRotation_0;
  if (!copy) {
    if (payload) *payload = parsed.payload;
    if (payloadLen) *payloadLen = static_cast<uint32_t>(parsed.payload_length);
  }
  return 0;
}

int VideoSourceJitter::InsertToJitterBuff(const uint8_t* data, uint32_t len, uint32_t time, int) {
  std::lock_guard<std::recursive_mutex> order(output_lock_);
  const int result = insertReceived(data, len, time);
  deliverReady();
  return result;
}

void VideoSourceJitter::flush() {
  std::lock_guard<std::recursive_mutex> order(output_lock_);
  {
    std::lock_guard<std::mutex> in(input_lock_);
    if (parser_) {
      // Nothing more comes: the packets held for missing ones before them go in, in order,
      // and the held end of a picture ends it.
      const RtpReorderBuffer::Item* item = nullptr;
      for (size_t guard = 0; reorder_ && reorder_->count() > 0 && guard < 2 * RtpReorderBuffer::kSlots; ++guard) {
        const uint16_t beyond = static_cast<uint16_t>(reorder_->prev() + RtpReorderBuffer::kSlots + 1);
        if (reorder_->getFarItem(beyond, &item)) insertOne(item->header, item->payload.data(), item->length);
        while (reorder_->nextItem(&item)) insertOne(item->header, item->payload.data(), item->length);
      }
      // Without a sender seen to leave the marker off, a held packet at the end is a picture
      // whose marked packet never came.
      if (reorder_) {
        releaseHeldEnd();
      } else {
        insertHeldAsItCame();
      }
    }
  }
  deliverReady();
}

int VideoSourceJitter::insertReceived(const uint8_t* data, uint32_t len, uint32_t time) {
  const char* method = "VideoSourceJitter::InsertToJitterBuff";
  if (!data || len < 1 || len > kMaxPacketLength) {
    KZM_LOG_THIS(LS_WARNING, method) << "invalid data! len:" << len;
    return -1;
  }
  std::lock_guard<std::mutex> in(input_lock_);
  if (!parser_) return -2;
  std::memcpy(work_.data(), data, len);
  webrtc::WebRtcRTPHeader header;
  const uint8_t* payload = nullptr;
  uint32_t payload_len = 0;
  const int parsed = parseLocked(work_.data(), len, false, &header, &payload, &payload_len);
  if (parsed != -1) {
    last_rtp_ts_ = header.header.timestamp;
  }
  if (parsed != 0) {
    if (parsed != -1) {
      has_last_seq_ = true;
      last_seq_ = header.header.sequenceNumber;
    }
    return -3;
  }
  // The kit keeps a frame's first packet's time as the frame's sender (NTP) time.
  header.ntp_time_ms = time;
  const uint16_t seq = header.header.sequenceNumber;
  if (has_last_seq_ && seq != static_cast<uint16_t>(last_seq_ + 1)) {
    KZM_LOG_THIS(LS_VERBOSE, method) << "last=" << last_seq_ << ", seq=" << seq
                                     << ", type=" << header.frameType << ", len=" << payload_len;
  }
  if (header.header.extension.hasVideoRotation && header.type.isLastPacket) {
    header.type.rotation =
        webrtc::ToVideoRotation(rotationDegrees(header.header.extension.videoRotation));
  }
  has_last_seq_ = true;
  last_seq_ = seq;
  last_ssrc_ = header.header.ssrc;
  if (!started_) {
    if (header.frameType == webrtc::kVideoFrameDelta) {
      KZM_LOG_LOGIC() << static_cast<const void*>(this) << ": pkt video: ssrc=" << last_ssrc_
                      << " " << packetText(header, payload_len);
      return seq;
    }
    started_ = true;
    KZM_LOG(LS_INFO) << static_cast<const void*>(this) << ": pkt video: ssrc=" << last_ssrc_
                     << " " << packetText(header, payload_len) << ". beg in jb...";
  }
  if (!reorder_ || !reorder_->needSave(seq)) {
    insertOne(header, payload, payload_len);
    return seq;
  }
  const RtpReorderBuffer::Item* item = nullptr;
  while (!reorder_->inWindow(seq) && reorder_->getFarItem(seq, &item)) {
    insertOne(item->header, item->payload.data(), item->length);
  }
  if (reorder_->push(header, payload, payload_len) == RtpReorderBuffer::kRefused) {
    insertOne(header, payload, payload_len);
  }
  while (reorder_->nextItem(&item)) insertOne(item->header, item->payload.data(), item->length);
  return seq;
}

void VideoSourceJitter::insertOne(const webrtc::WebRtcRTPHeader& header, const uint8_t* payload,
                                  size_t length) {
  if (held_end_.held) {
    const int16_t after =
        static_cast<int16_t>(header.header.sequenceNumber - held_end_.header.header.sequenceNumber);
    // A copy of the held packet, or a late one from before it, says nothing about where the
    // held picture ends: the copy is dropped, the late one goes in as it came. Numbers that lie
    // further back than any picture the frame assembler may still hold are a sender that
    // started again, not a late packet: they go on as any next packet.
    if (after == 0) return;
    if (after < 0 && after >= -kLatePackets) {
      insertPacket(header, payload, length);
      return;
    }
    // The next packet belongs to another picture: the held one ended its frame. A source that
    // puts no packets in order knows that only from the very next number: a sender seen to
    // leave the marker off has its packets put in order from then on, so that a late further
    // slice cannot cut a picture; after a gap the held picture's end stays unknown.
    if (header.header.timestamp != held_end_.header.header.timestamp) {
      if (!reorder_ && after == 1) {
        reorder_.reset(new RtpReorderBuffer());
        reorder_->needSave(header.header.sequenceNumber);
      }
      if (reorder_) {
        releaseHeldEnd();
      } else {
        insertHeldAsItCame();
      }
    } else {
      insertHeldAsItCame();
    }
  }
  if (!header.header.markerBit && header.type.isLastPacket &&
      header.frameType != webrtc::kEmptyFrame &&
      endsInPicture(header, payload, static_cast<uint32_t>(length))) {
    held_end_.held = true;
    held_end_.header = header;
    held_end_.payload.assign(payload, payload + length);
    return;
  }
  insertPacket(header, payload, length);
}

void VideoSourceJitter::insertHeldAsItCame() {
  if (!held_end_.held) return;
  HeldEnd h = std::move(held_end_);
  held_end_ = HeldEnd();
  insertPacket(h.header, h.payload.data(), h.payload.size());
}

void VideoSourceJitter::releaseHeldEnd() {
  if (!held_end_.held) return;
  HeldEnd h = std::move(held_end_);
  held_end_ = HeldEnd();
  h.header.header.markerBit = true;
  insertPacket(h.header, h.payload.data(), h.payload.size());
}

void VideoSourceJitter::insertPacket(webrtc::WebRtcRTPHeader header, const uint8_t* payload,
                                     size_t length) {
  const int lastType = header.type.codec == webrtc::kRtpVideoH264
                           ? lastNalType(header, payload, static_cast<uint32_t>(length))
                           : -1;
  if (header.frameType == webrtc::kVideoFrameKey && length < kParameterSetPacket &&
      (lastType == kH264Sps || lastType == kH264Pps)) {
    // Parameter sets never end a frame: the picture they belong to follows. A packet that only
    // begins with them (an aggregation that carries the picture too) ends it like any other.
    header.header.markerBit = false;
    header.type.isLastPacket = false;
  }
  webrtc::VCMPacket packet(payload, length, header);
  const webrtc::VCMFrameBufferEnum result = jitter_->InsertPacket(packet, nullptr);
  if (result == webrtc::kCompleteSession || result == webrtc::kDecodableSession ||
      result == webrtc::kFlushIndicator) {
    while (pullOne() != PullResult::kNone) {
    }
  }
}

bool VideoSourceJitter::outputFrame() {
  std::lock_guard<std::recursive_mutex> order(output_lock_);
  PullResult r;
  do {
    r = pullOne();
  } while (r == PullResult::kDropped);
  deliverReady();
  return r == PullResult::kDelivered;
}

void VideoSourceJitter::deliverReady() {
  // A listener that inputs into this source again appends behind the frame in hand.
  while (!ready_.empty()) {
    const EncodedFrameCopy f = std::move(ready_.front());
    ready_.pop_front();
    deliver([&f](EncodedFrameTransport* t) { return f.deliverTo(t); });
  }
}

VideoSourceJitter::PullResult VideoSourceJitter::pullOne() {
  std::lock_guard<std::recursive_mutex> out(deliver_lock_);
  if (!jitter_) return PullResult::kNone;
  uint32_t ts = 0;
  if (!jitter_->NextCompleteTimestamp(0, &ts) && !jitter_->NextMaybeIncompleteTimestamp(&ts)) {
    return PullResult::kNone;
  }
  if (has_prev_frame_ts_ && static_cast<int32_t>(ts - prev_frame_ts_) < 0) {
    KZM_LOG_LOGIC() << static_cast<const void*>(this) << ": disorder frame: ts cur=" << ts
                    << " pre=" << prev_frame_ts_;
  }
  webrtc::VCMEncodedFrame* frame = jitter_->ExtractAndSetDecode(ts);
  if (!frame) return PullResult::kNone;
  has_prev_frame_ts_ = true;
  prev_frame_ts_ = ts;
  if (!has_unwrapped_ts_) {
    has_unwrapped_ts_ = true;
    unwrapped_ts_ = ts;
  } else {
    unwrapped_ts_ += static_cast<int32_t>(ts - static_cast<uint32_t>(unwrapped_ts_));
  }
  const int64_t rtp_ms = unwrapped_ts_ / 90;
  uint64_t time_ms;
  if (frame->NtpTimeMs() > 0 && !use_rtp_timestamp_) {
    const int64_t offset = frame->NtpTimeMs() - rtp_ms;
    if (!has_sender_offset_ || offset > sender_offset_ms_ + kSenderLaterMs ||
        offset < sender_offset_ms_ - kSenderEarlierMs) {
      has_sender_offset_ = true;
      sender_offset_ms_ = offset;
    }
    time_ms = static_cast<uint64_t>(std::max<int64_t>(0, rtp_ms + sender_offset_ms_));
    // Pictures never go back or stand still, whatever their sender times did.
    if (has_last_time_ && time_ms <= last_time_ms_) time_ms = last_time_ms_ + 1;
    has_last_time_ = true;
    last_time_ms_ = time_ms;
  } else {
    // Before the first frame of a stream that started just below a wrap, the unwrapped value
    // may go negative for a reordered frame; such a frame gets time 0.
    time_ms = rtp_ms > 0 ? static_cast<uint64_t>(rtp_ms) : 0;
  }
  if (frame->Width() && frame->Height()) {
    // Only frames with parameter sets tell the size; the frames after them share it.
    width_ = frame->Width();
    height_ = frame->Height();
  }
  const bool key = frame->GetFrameType() == webrtc::kVideoFrameKey;
  if (frame->Length() > 0 && frame->Complete()) {
    // Copied out: it reaches the listener once this source's locks are let go.
    ready_.push_back(EncodedFrameCopy{codec_.load(),
                                      std::vector<uint8_t>(frame->Buffer(), frame->Buffer() + frame->Length()),
                                      width_, height_, vexo::validRotation(frame->rotation()), time_ms, key, 0});
    jitter_->ReleaseFrame(frame);
    return PullResult::kDelivered;
  }
  KZM_LOG(LS_WARNING) << static_cast<const void*>(this) << ": jbo video: ssrc=" << last_ssrc_
                      << " warn:bad data frame dropped! frame:" << ts << " out frame sn:"
                      << frame->GetLowSeqNum() << "-" << frame->GetHighSeqNum() << " "
                      << (key ? "I" : "P") << " r:" << frame->rotation()
                      << " len=" << frame->Length() << " in lts-" << last_rtp_ts_ << " lsn-"
                      << last_seq_;
  jitter_->ReleaseFrame(frame);
  return PullResult::kDropped;
}
