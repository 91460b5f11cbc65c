// Looking into recordings and repairing them (IKpxFile statics): a readable dump, the rebuild of a
// recording whose recorder died before joining its cache folder, and per-stream statistics.
#include "IKpxFile.h"

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "comm/comm_log.h"
#include "comm/comm_utils.h"
#include "comm/media_helpers.h"
#include "kpx_file.h"
#include "video_source_jitter.h"

namespace {
// Turns recordings into readable text and rebuilds unjoined ones. collectStats pulls media items
// from a reader until it gives no more and keeps one StatsItem per ssrc, which learns codec, size
// and key frame time from RTP packets or from the item's parameter text. dumpKpxFile prints the
// header tables first and adds those statistics unless only the header is wanted. restoreFromCache
// rebuilds a cache folder and then runs the header-only dump on the result.
constexpr uint32_t kReadBuffer = 819200;

std::string pad2(uint32_t n) { return vexo::uintToPaddedString(n, 2); }
}  // namespace

// Also changes the item: fps is worked out here from items and span, and keeps its old value while
// the span is under a second.
std::string IKpxFile::StatsItem::toString() {
  const uint32_t span = static_cast<uint32_t>(lastTime - firstTime);
  // The span is cut to whole seconds before the division, so 50 items over 2500 ms give 50 / 2 =
  // 25.
  if (span >= 1000) fps = static_cast<uint32_t>(items / (span / 1000));
  const std::string f = vexo::uintToPaddedString(fps, 3);
  const std::string s = vexo::durationToString(span);
  const std::string b = vexo::byteSizeToString(bytes);
  char text[256];
  if (kind == "video") {
    // A stream without a key frame still has keyTime 0, which would make the delay negative; it is
    // shown as 0 instead. With firstTime 1200 and keyTime 1500 the delay is 300.
    const int64_t delay = keyTime < firstTime ? 0 : keyTime - firstTime;
    vexo::formatToBuffer(text, sizeof(text),
                         "%s-video [%s ssrc:%u beg:%" PRId64 " span:%s fps:%s bytes:%s fc:%" PRIu64 " key:%" PRId64
                         " delay:%" PRId64 " wh:%dx%d]",
                         rtp ? "rtp" : "raw", codec.c_str(), ssrc, firstTime, s.c_str(), f.c_str(), b.c_str(), items,
                         keyTime, delay, width, height);
  } else {
    vexo::formatToBuffer(text, sizeof(text), "%s-audio [%s ssrc:%u beg:%" PRId64 " span:%s fps:%s bytes:%s fc:%" PRIu64 "]",
                         rtp ? "rtp" : "raw", codec.c_str(), ssrc, firstTime, s.c_str(), f.c_str(), b.c_str(), items);
  }
  return text;
}

// The longer side decides, so 1280x720 and 720x1280 both cost 15. The tests run from large to
// small and the first match wins, so their order matters.
int IKpxFile::StatsItem::conversionCost() const {
  if (kind == "audio") return 2;
  if (width >= 1920 || height >= 1920) return 25;
  if (width > 1279 || height > 1279) return 15;
  if (width > 639 || height > 639) return 10;
  // Both sides must be below 320 here: 319x240 costs 4, while 320x240 falls through to 5. A size
  // still at 0x0 also costs 4.
  if (width < 320 && height < 320) return 4;
  return 5;
}

// lastTime must already hold this item's time, because a key frame copies it into keyTime. kind is
// set even when the text does not decode and the answer is false.
bool IKpxFile::StatsItem::fromParameters(int k, const std::string& params) {
  kind = k == kKpxMediaAudio ? "audio" : "video";
  if (k == kKpxMediaAudio) {
    vexo::ovk::AudioCodec ac;
    if (!IKpxFile::audioparm4string(params, ac)) return false;
    codec = vexo::audioCodecName(ac);
    return true;
  }
  vexo::ovk::VideoCodec vc;
  uint16_t w = 0, h = 0, third = 0;
  bool key = false;
  if (!IKpxFile::videoparm4string(params, vc, w, h, third, key)) return false;
  // Codec and size are settled by the first item that gives two non-zero sides; a later change of
  // resolution does not show.
  if (width == 0 || height == 0) {
    codec = vexo::videoCodecName(vc);
    width = w;
    height = h;
  }
  if (key) keyTime = lastTime;
  return true;
}

IKpxFile::StatsItem::StatsItem() = default;
IKpxFile::StatsItem::~StatsItem() = default;

// Audio only gets its kind set and answers false. As in fromParameters, lastTime must be set
// before the call.
bool IKpxFile::StatsItem::fromRtpPacket(int k, const uint8_t* packet, uint32_t length) {
  kind = k == kKpxMediaAudio ? "audio" : "video";
  if (k != kKpxMediaVideo || !packet || length < 12) return false;
  // One parser is made at the first video packet and kept for the stream, so ssrc has to be filled
  // in before that.
  if (!rtpParser) {
    rtpParser.reset(new VideoSourceJitter(true, vexo::uintToString(ssrc)));
    rtpParser->setCodec(vexo::ovk::kH264, true);
  }
  webrtc::WebRtcRTPHeader header;
  const uint8_t* data = nullptr;
  uint32_t dataLength = 0;
  if (rtpParser->parseHeaderPayload(packet, length, false, &header, &data, &dataLength) != 0) return false;
  if (width == 0 || height == 0) {
    codec = vexo::videoCodecName(vexo::videoCodecFromPayloadType(header.header.payloadType));
    width = header.type.width;
    height = header.type.height;
  }
  if (header.frameType == webrtc::kVideoFrameKey) keyTime = lastTime;
  rtpTimestamp = header.header.timestamp;
  sequence = header.header.sequenceNumber;
  firstPacket = header.type.isFirstPacket;
  lastPacket = header.type.isLastPacket;
  // Borrowed, not copied: use it before the packet's buffer is filled again or freed.
  payload = data;
  payloadLength = dataLength;
  return true;
}

// Adds to what stats already holds, so a known ssrc goes on counting in its slot. Any non-zero
// answer from the reader ends the loop, and the caller is not told why.
void IKpxFile::collectStats(IKpxReader* reader, StatsMap& stats) {
  if (!reader) return;
  std::vector<uint8_t> buffer(kReadBuffer);
  for (;;) {
    // length goes in as the room in the buffer and is then taken as the item's size, so it must
    // start at the full capacity for each read.
    uint32_t ssrc = 0, time = 0, length = kReadBuffer;
    int kind = 0;
    std::string params;
    if (reader->getMediaData(ssrc, kind, time, buffer.data(), length, params) != 0) break;
    auto& slot = stats[ssrc];
    const bool fresh = !slot;
    if (fresh) {
      slot.reset(new StatsItem());
      slot->rtp = reader->getMediaFormat(kind) == 1;
      slot->ssrc = ssrc;
    }
    StatsItem& it = *slot;
    it.bytes += length;
    it.items += 1;
    if (it.firstTime == 0) it.firstTime = time;
    // Set before the parsing below, which copies lastTime into keyTime.
    it.lastTime = time;
    // The first item is parsed for the codec; later video items only until a key frame is found.
    // With a delta frame at 100 and key frames at 140 and 900, keyTime stays 140.
    if (fresh || (kind == kKpxMediaVideo && it.keyTime == 0)) {
      if (it.rtp)
        it.fromRtpPacket(kind, buffer.data(), length);
      else
        it.fromParameters(kind, params);
    }
    // The payload pointer would dangle once the buffer is gone.
    it.payload = nullptr;
    it.payloadLength = 0;
  }
}

// The text is built completely before out is touched, so a file that does not open writes nothing.
bool IKpxFile::dumpKpxFile(const std::string& name, bool headerOnly, std::ostream* out) {
  IKpxReader* reader = IKpxReader::create(name, false);
  if (!reader) return false;
  IKpxFile* file = IKpxReader::getFile(reader);
  std::ostringstream t;
  t << "------------ dumping ... ------------\n\n";
  t << " -- kpx file:  " << name << "\n";
  t << " -- kpx file " << file->versionString() << "\n\n";

  t << " -- meta data \n";
  for (uint16_t i = 0; i < reader->metaDataCount(); ++i) {
    std::string tag, value;
    reader->getMetaData(i, tag, value);
    t << "  " << pad2(i) << " " << tag << " " << value << "\n";
  }
  t << "\n -- ui layout \n";
  uint32_t base = 0;
  bool baseSet = false;
  for (uint16_t i = 0; i < reader->uiLayoutCount(); ++i) {
    std::string type, value;
    uint32_t time = 0;
    reader->getUiLayout(i, type, value, time);
    // Layout times are shown relative to the first non-zero one, and records before it show 0:
    // times 0, 5000, 8000 print as 0, 0, 3000.
    if (!baseSet && time != 0) {
      base = time;
      baseSet = true;
    }
    const uint32_t rel = baseSet ? time - base : 0;
    t << "  " << pad2(i) << " " << vexo::uiLayoutToText(rel, type, value) << "\n";
  }
  t << "\n -- ssrc mediaid \n";
  for (uint16_t i = 0; i < reader->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc = 0;
    reader->getMid2Ssrc(i, mid, ssrc, info);
    t << "  " << pad2(i) << " " << ssrc << " -- " << mid << " -- " << info << "\n";
  }
  t << "\n -- media format \n";
  for (int kind = kKpxMediaAudio; kind <= kKpxMediaVideo; ++kind)
    t << "  " << pad2(kind) << " " << toString_mt(kind) << " -- "
      << vexo::payloadFormatName(reader->getMediaFormat(kind)) << "\n";
  t << "\n";
  if (!headerOnly) {
    t << " -- media data \n";
    StatsMap stats;
    collectStats(reader, stats);
    uint64_t earliest = ~0ull, latest = 0;
    uint32_t j = 0;
    for (auto& e : stats) {
      t << "  " << pad2(j++) << " " << e.second->toString() << "\n";
      earliest = std::min<uint64_t>(earliest, static_cast<uint64_t>(e.second->firstTime));
      latest = std::max<uint64_t>(latest, static_cast<uint64_t>(e.second->lastTime));
    }
    t << "  all span:" << (latest - earliest) << " beg:" << earliest << " end:" << latest << "\n";
  }
  t << "\n------------ dumping end ------------\n\n\n";
  IKpxReader::destroy(reader);
  if (out) *out << t.str();
  return true;
}

bool IKpxFile::restoreFromCache(const std::string& folder, uint32_t& duration, std::ostream* out) {
  std::ostringstream t;
  t << "------------ restoring ... ------------\n\n";
  t << " -- cache dir:  " << folder << "\n\n";
  auto* disk = new rtc::RefCountedObject<CKpxDiskfile>();
  // The reference keeps the object alive for fileName() after the rebuild; the Release at the end
  // gives it back.
  disk->AddRef();
  const int ret = disk->restore4Dir(folder, duration);
  t << "\n";
  if (ret == 0)
    t << " -- restoring success.\n";
  else
    t << " -- restoring failed: ret=" << ret << "\n";
  t << "\n";
  // The heading must go out before the dump, which writes to the same stream itself.
  if (out) {
    *out << t.str();
    // Emptied so that the closing line below does not write the heading a second time.
    t.str(std::string());
    // A failed rebuild may have left no readable file; the dump then just says nothing.
    dumpKpxFile(disk->fileName(), true, out);
  }
  t << "------------ restoring end ------------\n\n\n";
  // Without a stream the whole report goes to the log in one piece, and no dump is made.
  if (out)
    *out << t.str();
  else
    KZM_LOG_FUNC(LS_INFO, "IKpxFile::restoreFromCache") << t.str();
  disk->Release();
  return ret == 0;
}

// For callers that do not need the duration; the value is dropped.
bool IKpxFile::restoreFromCache(const std::string& folder, std::ostream* out) {
  uint32_t duration = 0;
  return restoreFromCache(folder, duration, out);
}
