#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "IFileTransfer.h"
#include "IKpx2Player.h"
#include "RtpDumpFile.h"
#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "file_transfer.h"
#include "kpx_transfer_base.h"
#include "player_set.h"
#include "rtc/rtp/rtp_header_parser.h"
#include "rtc_base/thread.h"

namespace rtpdump {

namespace {

constexpr int kPacePerFrameMs = 2;
constexpr int kDrainPollMs = 10;
constexpr int kDrainStallMs = 3000;
// The converter's own end wait is bounded (20 s at most); this is its bound from outside.
constexpr int kFinishWaitMs = 30000;
constexpr uint64_t kFrameStepMs = 40;

bool readExactly(std::istream& in, uint8_t* to, uint32_t n) {
  if (n == 0) return true;
  in.read(reinterpret_cast<char*>(to), n);
  return static_cast<uint32_t>(in.gcount()) == n;
}

// Appends H.264 RTP payloads to a frame as Annex B, never past its capacity. Fragmented
// units are joined only from their first fragment on: a unit whose start was lost would
// decode as garbage.
class AnnexBFrame {
 public:
  AnnexBFrame(uint8_t* frame, uint32_t capacity, uint32_t& length) : frame_(frame), capacity_(capacity), length_(length) {}

  bool overflowed() const { return overflow_; }
  bool empty() const { return length_ == 0; }

  void appendPayload(const uint8_t* p, size_t n) {
    if (n < 1) return;
    const uint8_t type = p[0] & 0x1f;
    if (type >= 1 && type <= 23) {
      inFragment_ = false;
      appendUnit(p, n);
    } else if (type == 24) {  // STAP-A: a 16-bit size before each unit
      inFragment_ = false;
      size_t at = 1;
      while (at + 2 <= n) {
        const size_t unit = (size_t(p[at]) << 8) | p[at + 1];
        at += 2;
        if (unit == 0 || unit > n - at) break;
        appendUnit(p + at, unit);
        at += unit;
      }
    } else if (type == 28 && n >= 2) {  // FU-A
      const bool start = (p[1] & 0x80) != 0;
      if (start) {
        const uint8_t header = static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f));
        inFragment_ = append(kStartCode, sizeof(kStartCode)) && append(&header, 1);
      }
      if (inFragment_) inFragment_ = append(p + 2, n - 2);
      if (p[1] & 0x40) inFragment_ = false;
    }
  }

 private:
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

  void appendUnit(const uint8_t* p, size_t n) {
    if (append(kStartCode, sizeof(kStartCode))) append(p, n);
  }
  bool append(const uint8_t* p, size_t n) {
    if (overflow_ || n > capacity_ - length_) {
      overflow_ = true;
      return false;
    }
    std::memcpy(frame_ + length_, p, n);
    length_ += static_cast<uint32_t>(n);
    return true;
  }

  uint8_t* frame_;
  uint32_t capacity_;
  uint32_t& length_;
  bool overflow_ = false;
  bool inFragment_ = false;
};

constexpr uint8_t AnnexBFrame::kStartCode[4];

}  // namespace

ReadResult readAPacket(std::istream& in, uint8_t* buffer, uint32_t& length, uint64_t& time, bool& audio) {
  length = 0;
  time = 0;
  audio = false;
  uint8_t header[kRecordHeader];
  in.read(reinterpret_cast<char*>(header), 4);
  const auto got = in.gcount();
  if (got == 0) return ReadResult::kEnd;
  if (got != 4) {
    KZM_LOG(LS_ERROR) << "readAPacket: rtp record cut in its length, bytes=" << got;
    return ReadResult::kBad;
  }
  const uint32_t len = readBe32(header);
  if (len >= kPacketBuffer) {
    KZM_LOG(LS_ERROR) << "rtp packet len invalid. packlen=" << len;
    return ReadResult::kBad;
  }
  if (!readExactly(in, header + 4, 5)) {
    KZM_LOG(LS_ERROR) << "readAPacket: rtp record cut in its header, packlen=" << len;
    return ReadResult::kBad;
  }
  if (!readExactly(in, buffer, len)) {
    KZM_LOG(LS_ERROR) << "readAPacket: rtp record cut in its packet, packlen=" << len << " read=" << in.gcount();
    return ReadResult::kBad;
  }
  length = len;
  audio = header[4] != 0;
  time = readBe32(header + 5);
  return ReadResult::kOk;
}

ReadResult readAFrame(std::istream& in, uint8_t* frame, uint32_t capacity, uint32_t& frameLength,
                      uint64_t& frameTime, IKpxFile::StatsItem& item, uint8_t* packet) {
  frameLength = 0;
  frameTime = 0;
  AnnexBFrame out(frame, capacity, frameLength);
  webrtc::RtpHeaderParser parser;
  bool haveTime = false;
  int previous = -1;  // no previous sequence number
  bool consumed = false;
  auto finish = [&]() {
    if (out.overflowed()) {
      KZM_LOG(LS_ERROR) << "readAFrame: frame larger than " << capacity << " bytes dropped, ts=" << frameTime;
      frameLength = 0;
      return ReadResult::kDropped;
    }
    if (!out.empty()) return ReadResult::kOk;
    return consumed ? ReadResult::kDropped : ReadResult::kEnd;
  };
  for (;;) {
    uint32_t length = 0;
    uint64_t time = 0;
    bool audio = false;
    const ReadResult r = readAPacket(in, packet, length, time, audio);
    if (r == ReadResult::kEnd) return finish();
    if (r != ReadResult::kOk) return r;
    consumed = true;
    if (audio) continue;
    webrtc::RTPHeader header;
    if (!item.fromRtpPacket(kKpxMediaVideo, packet, length) || !parser.Parse(packet, length, &header) ||
        header.headerLength + header.paddingLength > length)
      continue;
    const uint32_t ts = static_cast<uint32_t>(item.rtpTimestamp);
    if (haveTime && ts != frameTime) {
      // The first packet of the next frame: leave it for the next call.
      in.clear();
      in.seekg(-static_cast<std::streamoff>(length + kRecordHeader), std::ios::cur);
      return finish();
    }
    if (!haveTime) {
      frameTime = ts;
      haveTime = true;
    }
    const uint16_t seq = item.sequence;
    if (previous >= 0 && seq != static_cast<uint16_t>(previous + 1))
      KZM_LOG(LS_WARNING) << "rtp sequenceNumber not inorder: pre=" << previous << " cur=" << seq;
    previous = seq == 65535 ? -1 : seq;
    out.appendPayload(packet + header.headerLength, length - header.headerLength - header.paddingLength);
    if (header.markerBit) return finish();
  }
}

}  // namespace rtpdump

IFileTransfer::IFileTransfer() = default;
IFileTransfer::IFileTransfer(const IFileTransfer&) = default;
IFileTransfer::~IFileTransfer() = default;

namespace {

bool openDump(std::fstream& in, const std::string& name, const char* method) {
  ofstream_open(in, name, std::ios::in | std::ios::binary);
  if (in.is_open()) return true;
  KZM_LOG_FUNC(LS_ERROR, method) << "open rtp file failed: " << name;
  return false;
}

const char kMemoryRecording[] = "haha_rtp2mp4.kpx";
const char kStreamId[] = "1";

// Waits until the converter has read everything written into the memory recording, or
// until it has read nothing for a while (a converter that stopped reading).
void waitUntilRead(IKpxWriter* writer) {
  IKpxFile* file = IKpxWriter::getFile(writer);
  uint64_t last = file->dataSize();
  int stalled = 0;
  while (last > 0 && stalled < rtpdump::kDrainStallMs) {
    rtc::Thread::SleepMs(rtpdump::kDrainPollMs);
    const uint64_t now = file->dataSize();
    stalled = now < last ? 0 : stalled + rtpdump::kDrainPollMs;
    last = now;
  }
}
}  // namespace

bool IFileTransfer::rtp2mp4(const std::string& dumpFile, const std::string& outputFile, bool rawOutput) {
  const char* method = "IFileTransfer::rtp2mp4";
  std::fstream in;
  if (!openDump(in, dumpFile, method)) return false;
  IKpxWriter* writer = IKpxWriter::create(kMemoryRecording, true);
  if (!writer) {
    KZM_LOG_FUNC(LS_ERROR, method) << "memory recording cannot be made (another conversion running?): "
                                   << kMemoryRecording;
    return false;
  }
  writer->setMediaFormat(kKpxMediaAudio, 1);
  writer->setMediaFormat(kKpxMediaVideo, 1);
  IKpx2Player* player = IKpx2Player::create(kMemoryRecording, true);
  if (!player) {
    KZM_LOG_FUNC(LS_ERROR, method) << "converter cannot be made.";
    IKpxWriter::destroy(writer);
    return false;
  }
  // The output reports its file once the first video frame reaches it.
  std::atomic<bool> videoOut{false};
  player->setFileCreatedCallback([&videoOut](void*, const std::string&) { videoOut = true; });
  bool ok = rawOutput ? player->addOutput(outputFile, kOutputRawfiles, kOutputAudioVideo)
                      : player->setOutputFile(outputFile, false);
  ok = ok && player->transfer(nullptr, 100);
  bool bad = false;
  int packets = 0, refused = 0;
  if (ok) {
    writer->addMid2Ssrc(kStreamId, 0, std::string());
    writer->addUiLayout("video-add", IKpxFile::videoadd2string(kStreamId, 1, 0, 0, 1, 1, "rtp2mp4"));
    std::vector<uint8_t> packet(rtpdump::kPacketBuffer);
    for (;;) {
      uint32_t length = 0;
      uint64_t time = 0;
      bool audio = false;
      const rtpdump::ReadResult r = rtpdump::readAPacket(in, packet.data(), length, time, audio);
      if (r == rtpdump::ReadResult::kEnd) break;
      if (r != rtpdump::ReadResult::kOk) {
        bad = true;
        break;
      }
      if (writer->addMediaData(kStreamId, audio ? kKpxMediaAudio : kKpxMediaVideo, packet.data(), length,
                               std::string()) == 0)
        ++packets;
      else
        ++refused;
      // Lets the converter's reader keep up with the memory recording.
      rtc::Thread::SleepMs(rtpdump::kPacePerFrameMs);
    }
    waitUntilRead(writer);
  } else {
    KZM_LOG_FUNC(LS_ERROR, method) << "output cannot be made: " << vexo::logSafeName(outputFile)
                                   << (rawOutput ? " (raw)" : "");
  }
  in.close();
  // The converter holds the recording until it is destroyed.
  IKpxWriter::destroy(writer);
  // The recording is closed: the converter converts what it still holds to its end and names
  // its file then, as at a live recording's end. One that does not end in time is stopped, and
  // a stopped conversion keeps no file.
  if (ok) {
    if (auto* base = dynamic_cast<CKpxTransferBase*>(player)) base->endLiveInput();
    for (int waited = 0; player->isTransferring() && waited < rtpdump::kFinishWaitMs; waited += rtpdump::kDrainPollMs)
      rtc::Thread::SleepMs(rtpdump::kDrainPollMs);
  }
  player->cancel();
  IKpxTransfer::destroy(player);
  KZM_LOG_FUNC(LS_INFO, method) << "packets=" << packets << " refused=" << refused
                                << (videoOut ? "" : " no video reached the output")
                                << (bad ? " stopped at a bad record" : "");
  return ok && !bad && packets > 0 && videoOut;
}

bool IFileTransfer::rtp2mp4_nojitter(const std::string& dumpFile, const std::string& outputFile, bool rawOutput) {
  const char* method = "IFileTransfer::rtp2mp4_nojitter";
  std::fstream in;
  if (!openDump(in, dumpFile, method)) return false;
  std::vector<uint8_t> frame(rtpdump::kFrameBuffer), packet(rtpdump::kPacketBuffer);
  IKpxTransfer::Stats stats;
  MixedPlayerSet set(&stats);
  if (!set.addOutput(rawOutput ? kOutputRawfiles : kOutputRecorder, kOutputAudioVideo, outputFile,
                     PlayerSet::aacOutputCodec(), std::string()) ||
      !set.init(nullptr)) {
    KZM_LOG_FUNC(LS_ERROR, method) << "output cannot be made: " << vexo::logSafeName(outputFile)
                                   << (rawOutput ? " (raw)" : "");
    set.uninit();
    return false;
  }
  IKpxFile::StatsItem item;
  uint64_t t = 0;
  int frames = 0, dropped = 0;
  bool bad = false;
  for (;;) {
    uint32_t length = 0;
    uint64_t rtpTime = 0;
    const rtpdump::ReadResult r =
        rtpdump::readAFrame(in, frame.data(), rtpdump::kFrameBuffer, length, rtpTime, item, packet.data());
    if (r == rtpdump::ReadResult::kEnd) break;
    if (r == rtpdump::ReadResult::kBad) {
      bad = true;
      break;
    }
    if (r == rtpdump::ReadResult::kDropped) {
      ++dropped;
      continue;
    }
    if (set.inputVideo(frame.data(), length, t, 0, 0, 0, false, 0) == 0)
      ++frames;
    else
      ++dropped;
    t += rtpdump::kFrameStepMs;
    // Lets the output thread keep up, so that its bounded buffer does not drop frames.
    rtc::Thread::SleepMs(rtpdump::kPacePerFrameMs);
  }
  in.close();
  // uninit drains what the output thread still holds before it closes the outputs.
  set.uninit();
  KZM_LOG_FUNC(LS_INFO, method) << "frames=" << frames << " dropped=" << dropped << (bad ? " stopped at a bad record" : "");
  return !bad && frames > 0;
}
