// Media items: writing them live, with the RTP request control and screen-size tracking, and
// reading them back with the layout events delivered as their time comes.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/codec/audio_codec_inst.h"
#include "audio/mixer/audio_mixer.h"
#include "comm/arg_check.h"
#include "comm/media_helpers.h"
#include "kpx_bytes.h"
#include "kpx_file.h"
#include "video_source_jitter.h"

namespace vexo {
// The stream the mixed audio of a recording is written to.
const char mixedAudioId[] = "mixedaudio";

// The codec a recording's mixer writes by the name of the mix: "AAC" at the rate and channel
// count asked; "L16" (and any other name) is always PCM at 16 kHz mono.
ovk::AudioCodecInst codecInstByName(const std::string& name, int rate, int channels) {
  if (name == "AAC") return aacCodecInst(rate, channels);
  return makeAudioCodecInst(16000, "L16", 1);
}
}  // namespace vexo

namespace {

// How long a stopped mixer is left before it is freed (milliseconds).
constexpr int kMixerStopWaitMs = 30;
// A disk recording's figures (and its mixer's) reach the log at most this often (milliseconds).
constexpr uint32_t kStatsLogMs = 5000;

std::mutex g_mixerFactoryLock;
// guarded by g_mixerFactoryLock:
std::function<IAudioMixer*()> g_mixerCreate;
std::function<void(IAudioMixer*)> g_mixerDestroy;

}  // namespace

void CKpxfile::setAudioMixerFactoryForTesting(std::function<IAudioMixer*()> create,
                                              std::function<void(IAudioMixer*)> destroy) {
  std::lock_guard<std::mutex> guard(g_mixerFactoryLock);
  g_mixerCreate = std::move(create);
  g_mixerDestroy = std::move(destroy);
}

int CKpxfile::addMediaData(const std::string& mid, int kind, const uint8_t* data, uint32_t length,
                           const std::string& params) {
  uint32_t ssrc = 0;
  {
    kpxsys::ScopedLock l(&lock_);
    if (__MediaItem* it = findByMid(mid)) ssrc = it->currentSsrc;
  }
  if (ssrc == 0) {
    KPX_LOG(kWarning) << "invalid params. mid=" << mid << " mtype=" << kind << " len=" << length;
    return kKpxInvalidParam;
  }
  return addMediaData(ssrc, kind, data, length, params);
}

int CKpxfile::addMediaData(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                           const std::string& params) {
  return addMedia(ssrc, kind, data, length, params, -1);
}

int CKpxfile::addMediaDataAt(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                             const std::string& params, uint32_t time) {
  return addMedia(ssrc, kind, data, length, params, time);
}

int CKpxfile::addMedia(uint32_t ssrc, int kind, const uint8_t* data, uint32_t length, const std::string& params,
                       int64_t time) {
  if (!opened_) return kKpxInvalidStatus;
  if (ssrc == 0 || kind == 0 || length == 0 || length > kMaxData || data == nullptr || params.size() > kTextMax) {
    KPX_LOG(kWarning) << "invalid params. ssrc=" << ssrc << " mtype=" << kind << " len=" << length;
    return kKpxInvalidParam;
  }
  if (!isOpen()) {
    if (writeWarnPending_) {
      writeWarnPending_ = false;
      KPX_LOG(kWarning) << "error: invalid status. ssrc=" << ssrc << " mtype=" << kind << " len=" << length
                        << " idx:" << index_ << " " << IKpxFile::toString(getStats(), true);
    }
    return kKpxInvalidStatus;
  }
  onTick();
  uint32_t stored;
  int channels = 0;
  bool screen, rtpControl = false, needMixer = false;
  std::shared_ptr<IAudioMixer> mixer;
  bool arrives = false;
  int64_t arrival = 0;
  {
    kpxsys::ScopedLock l(&lock_);
    __MediaItem* it = findByCurrentSsrc(ssrc);
    if (!it) {
      KPX_LOG(kVerbose) << "invalid ssrc: no addMid2Ssrc first. ssrc=" << ssrc << " mtype=" << kind
                        << " len=" << length;
      return kKpxInvalidParam;
    }
    stored = it->ssrc;
    screen = it->screen && trackScreen_;
    channels = it->channels;
    rtpControl = kind == 2 && videoIsRtp_ && (firCb_ || nackCb_ || tmmbrCb_);
    needMixer = mixerWanted();
  }
  // The mixer starts with the first item of any kind: once a video item has written the
  // media-format list, the list could no longer say that the audio is raw.
  if (needMixer) startAudioMixer();
  {
    kpxsys::ScopedLock l(&lock_);
    if (kind == 1 && audioMixed_) mixer = mixer_.get();
    // On the caller's clock a packet lies where its time puts it on the mix (one before the
    // mix's start at its start).
    arrives = mixer && mixOnClock_ && time >= 0;
    if (arrives) arrival = static_cast<int32_t>(static_cast<uint32_t>(time) - mixOrigin_);
  }
  if (mixer) {
    // RTP packets never reach this size; the mixer takes 16-bit lengths.
    if (length > 0xffff) {
      KPX_LOG(kWarning) << "invalid params. ssrc=" << ssrc << " mtype=" << kind << " len=" << length;
      return kKpxInvalidParam;
    }
    // Outside the file lock: the mixer's thread takes it to write the mix.
    if (arrives)
      return IAudioMixer::inputAudioAt(mixer.get(), stored, data, static_cast<uint16_t>(length), channels, arrival);
    return mixer->inputAudio(stored, data, static_cast<uint16_t>(length), channels);
  }
  if (screen) {
    updateScreenSize(stored, data, length, params);
  } else if (rtpControl) {
    RtpInfo rtp;
    if (parseRtp(data, length, rtp)) runRtpControl(stored, length, rtp);
  }
  kpxsys::ScopedLock l(&lock_);
  return writeMediaData(stream(), stored, kind, data, length, params, time);
}

int CKpxfile::writeMediaData(KpxStream& s, uint32_t ssrc, int kind, const uint8_t* data, uint32_t length,
                             const std::string& params, int64_t time) {
  if (length > 1048576)
    KPX_LOG(kWarning) << vexo::mediaTypeLetter(kind) << " ssrc=" << ssrc << " len=" << length << " bigger len.";
  if (!s.good()) return kKpxBadStream;
  const uint32_t itemLen = length + static_cast<uint32_t>(params.size()) + 9;
  // The item takes its length field and the parameter count besides the counted bytes; a
  // memory stream must hold it whole, so that a reset of the buffer never cuts an item.
  const uint64_t itemBytes = uint64_t(itemLen) + 6 + (formatsLocked_ ? 0 : 5);
  if (s.freeCapacity() < itemBytes) {
    KPX_LOG(kWarning) << "no capcity. need len=" << itemLen << ",cap=" << s.freeCapacity();
    if (!isMemory()) return kKpxNoCapacity;
    for (int i = 0; i < 16 && s.freeCapacity() < itemBytes; ++i)
      if (!s.expand()) break;
    if (s.freeCapacity() < itemBytes) return kKpxNoCapacity;
  }
  if (!formatsLocked_) {
    formatsLocked_ = true;
    if (!writeMediaFormats(s)) return kKpxBadStream;
  }
  if (kind >= 0 && kind < 3) {
    stats_.kinds[kind].wbytes += itemLen;
    stats_.kinds[kind].witems += 1;
  }
  stats_.capacity = s.freeCapacity();
  stats_.size = s.size();
  const uint32_t now = kpxsys::nowMs32();
  __MediaItem* item = findBySsrc(ssrc);
  if (item) {
    uint32_t gap = now - item->lastItemClock;
    item->itemsWritten += 1;
    item->lastItemClock = now;
    if (gap > 400) item->gaps += 1;
  }
  if (!isMemory() && now - lastStatsLog_ > kStatsLogMs) {
    KPX_LOG(kInfo) << "idx:" << index_ << " cnt:" << liveCount() << " " << IKpxFile::toString(stats_, true) << " "
                   << (mixer_ ? mixer_.get()->stats() : std::string());
    lastStatsLog_ = now;
  }
  uint8_t head[15 + kTextMax];
  uint8_t* p = head;
  auto put32 = [&p](uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  };
  // The item's time: when it was written, or the caller's own.
  const uint32_t at = time >= 0 ? static_cast<uint32_t>(time) : now;
  put32(itemLen);
  put32(at);
  put32(ssrc);
  *p++ = static_cast<uint8_t>(kind);
  *p++ = static_cast<uint8_t>(params.size() & 0xff);
  *p++ = static_cast<uint8_t>(params.size() >> 8);
  std::memcpy(p, params.data(), params.size());
  p += params.size();
  bool ok = s.write(head, static_cast<uint32_t>(p - head));
  // A stream whose live number changed keeps its first number in the file; the packet's own
  // SSRC field is rewritten on the way out, never in the caller's buffer.
  if (ok && kind == 2 && mediaFormats_[2] == 1 && item && item->currentSsrc != item->ssrc && length >= 12) {
    uint8_t ssrcBe[4] = {static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                         static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    ok = s.write(data, 8) && s.write(ssrcBe, 4) && (length == 12 || s.write(data + 12, length - 12));
  } else if (ok) {
    ok = s.write(data, length);
  }
  // An item is acknowledged only once the system holds it: one that waits in a buffer would be
  // lost, after its 0, to a full disk or a killed process.
  if (ok && !isMemory()) ok = s.commit();
  if (!ok || !s.good()) {
    KPX_LOG(kWarning) << "write item failed. ssrc=" << ssrc << " len=" << length;
    return kKpxBadStream;
  }
  if (!firstItemSet_) {
    firstItemSet_ = true;
    firstItemClock_ = at;
    header_.firstTime = at;
    header_.startTime = kpxsys::unixSeconds();
  }
  header_.lastTime = at;
  stats_.duration = at - firstItemClock_;
  return 0;
}

// ------------------------------------------------------------------ RTP control

bool CKpxfile::parseRtp(const uint8_t* d, uint32_t n, RtpInfo& out) {
  if (n < 12 || (d[0] >> 6) != 2) return false;
  uint32_t head = 12 + 4u * (d[0] & 0x0f);
  if (d[0] & 0x10) {
    if (n < head + 4) return false;
    head += 4 + 4u * ((d[head + 2] << 8) | d[head + 3]);
  }
  if (n < head) return false;
  out.seq = static_cast<uint16_t>((d[2] << 8) | d[3]);
  out.timestamp = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
  out.ssrc = (uint32_t(d[8]) << 24) | (uint32_t(d[9]) << 16) | (uint32_t(d[10]) << 8) | d[11];
  return true;
}

void CKpxfile::runRtpControl(uint32_t ssrc, uint32_t length, const RtpInfo& rtp) {
  FirCb fir;
  NackCb nack;
  TmmbrCb tmmbr;
  bool sendTmmbr = false, sendFir = false;
  uint32_t tmmbrValue = 0;
  std::vector<uint16_t> list;
  {
    kpxsys::ScopedLock l(&lock_);
    __MediaItem* it = findBySsrc(ssrc);
    if (!it) return;
    if (it->itemsWritten == 0)
      KPX_LOG(kInfo) << it->toString() << " rtp:" << rtp.ssrc << " first sn:" << rtp.seq << " ts:" << rtp.timestamp
                     << " len:" << length;
    it->nack.onPacket(rtp.seq, static_cast<int>(length));
    fir = firCb_;
    nack = nackCb_;
    tmmbr = tmmbrCb_;
    if (tmmbr && it->nack.rateRequestPending) {
      it->nack.rateRequestPending = false;
      sendTmmbr = true;
      tmmbrValue = static_cast<uint32_t>(it->nack.rateRequestValue);
    }
    if (fir && it->nack.keyFrameRequestPending) {
      it->nack.keyFrameRequestPending = false;
      sendFir = true;
    }
    if (nack) it->nack.getNackList(list);
  }
  if (sendTmmbr) tmmbr(ssrc, 2, rtp.ssrc, tmmbrValue);
  if (sendFir) fir(ssrc, 2, rtp.ssrc);
  for (uint16_t seq : list) nack(ssrc, 2, rtp.ssrc, seq);
}

void CKpxfile::updateScreenSize(uint32_t ssrc, const uint8_t* data, uint32_t length, const std::string& params) {
  uint16_t w = 0, h = 0;
  if (videoIsRtp_) {
    // Only the depacketiser knows where the parameter sets sit in an RTP payload; a packet it
    // cannot parse still feeds the request control, as every RTP video packet does. A shared
    // screen's packets feed it whether or not a request callback is set yet.
    RtpInfo rtp;
    {
      kpxsys::ScopedLock l(&lock_);
      if (!rtpParser_) {
        rtpParser_.reset(new VideoSourceJitter(true, "kpxwriter_rtpparse"));
        rtpParser_->setCodec(vexo::ovk::kH264, true);
      }
      webrtc::WebRtcRTPHeader header;
      const uint8_t* payload = nullptr;
      uint32_t payloadLen = 0;
      if (rtpParser_->parseHeaderPayload(data, length, false, &header, &payload, &payloadLen) == 0) {
        w = header.type.width;
        h = header.type.height;
      }
    }
    if (parseRtp(data, length, rtp)) runRtpControl(ssrc, length, rtp);
  } else {
    vexo::ovk::VideoCodec codec;
    uint16_t third;
    bool key;
    IKpxFile::videoparm4string(params, codec, w, h, third, key);
  }
  if (w < 16 || w > 3840 || h < 16 || h > 2160) w = h = 0;
  bool changed = false;
  {
    kpxsys::ScopedLock l(&lock_);
    if (w > screenW_ || h > screenH_) {
      screenW_ = w;
      screenH_ = h;
      changed = true;
    }
  }
  if (!changed) return;
  addMetaData("scrnwidth", std::to_string(w));
  addMetaData("scrnheight", std::to_string(h));
  KPX_LOG(kInfo) << "update screen size: " << w << "x" << h;
}

// ------------------------------------------------------------------ reading

int CKpxfile::getMediaData(uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                           std::string& params) {
  if (!opened_) return kKpxInvalidStatus;
  int rv;
  {
    kpxsys::ScopedLock l(&lock_);
    rv = takeWholeItem(stream(), ssrc, kind, time, data, length, params) ? 0 : kKpxNoData;
  }
  if (rv != 0 && !isOpen()) {
    length = 0;
    if (readWarnPending_) {
      readWarnPending_ = false;
      KPX_LOG(kWarning) << "error: file no open. idx:" << index_ << " " << IKpxFile::toString(getStats(), true);
    }
    return kKpxInvalidStatus;
  }
  if (rv != 0) {
    kpxsys::ScopedLock l(&lock_);
    rv = readMediaData(stream(), ssrc, kind, time, data, length, params);
  }
  if (rv == 0) {
    onReadTime(time);
    lastReadTime_ = time;
  } else if (rv == kKpxEndOfFile && !isMemory()) {
    // The header keeps the time of the last item written: a file that ends before it was cut
    // short (copied in part, or its disk filled), however cleanly it ends between two items.
    kpxsys::ScopedLock l(&lock_);
    const bool promised = header_.hasTimes() && header_.lastTime != 0;
    if (promised && (!firstReadSet_ || static_cast<int32_t>(header_.lastTime - lastReadTime_) > 0)) {
      KPX_LOG(kWarning) << "file ends before its last item. last read:" << lastReadTime_
                        << " last written:" << header_.lastTime;
      rv = kKpxBadStream;
    }
  }
  return rv;
}

int CKpxfile::getMediaData(std::string& mid, int& kind, uint32_t& time, uint8_t* data, uint32_t& length,
                           std::string& params) {
  uint32_t ssrc = 0;
  int rv = getMediaData(ssrc, kind, time, data, length, params);
  {
    kpxsys::ScopedLock l(&lock_);
    __MediaItem* it = findBySsrc(ssrc);
    mid = it ? it->mid : std::string();
  }
  if (rv == 0 && mid.empty())
    KPX_LOG(kWarning) << "no mid, ssrc=" << ssrc << " ts=" << time << " mtype=" << kind << " len=" << length;
  return rv;
}

bool CKpxfile::takeWholeItem(KpxStream& s, uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data,
                             uint32_t& length, std::string& params) {
  ByteRing* ring = s.readAhead();
  if (!ring || readBroken_ || pendingLen_ != 0 || pendingHead_ || !formatsRead_) return false;
  const uint32_t lenBytes = header_.shortItemLength() ? 2 : 4;
  uint32_t ready;
  const uint8_t* h = ring->readSpan(ready);
  if (ready < lenBytes + 11) return false;
  const uint32_t len = lenBytes == 2 ? kpx::getU16(h) : kpx::getU32(h);
  const uint16_t plen = kpx::getU16(h + lenBytes + 9);
  if (len < 9 || len > KpxFileStream::kMaxIo || plen > kTextMax || plen > len - 9) return false;
  const uint32_t payload = len - 9 - plen, headBytes = lenBytes + 11 + plen;
  if (payload > length || (payload != 0 && !data) || ready < headBytes + payload) return false;
  time = kpx::getU32(h + lenBytes);
  ssrc = kpx::getU32(h + lenBytes + 4);
  kind = h[lenBytes + 8];
  // A caller that keeps its text between items mostly gets the same parameters again.
  const char* p = reinterpret_cast<const char*>(h + lenBytes + 11);
  if (params.size() != plen || std::memcmp(params.data(), p, plen) != 0) params.assign(p, plen);
  if (payload) std::memcpy(data, h + headBytes, payload);
  ring->consume(headBytes + payload);
  length = payload;
  itemDone(kind, time, payload);
  return true;
}

int CKpxfile::readMediaData(KpxStream& s, uint32_t& ssrc, int& kind, uint32_t& time, uint8_t* data,
                            uint32_t& length, std::string& params) {
  if (takeWholeItem(s, ssrc, kind, time, data, length, params)) return 0;
  const uint32_t bufSize = length;
  auto atEnd = [&]() {
    length = 0;
    if (isMemory()) return static_cast<int>(kKpxNoData);
    KPX_LOG(kInfo) << "file eof.";
    return static_cast<int>(kKpxEndOfFile);
  };
  if (readBroken_ || !s.good()) {
    length = 0;
    return kKpxBadStream;
  }
  // A memory buffer that had to start afresh dropped whatever this reader was in the middle
  // of; the next bytes are the start of a whole item.
  if (s.generation() != readGeneration_) {
    readGeneration_ = s.generation();
    pendingLen_ = 0;
    pendingHead_ = false;
    formatsRead_ = true;
  }
  if (s.eof()) return atEnd();
  if (!formatsRead_ && !readMediaFormats(s)) {
    readBroken_ = true;
    length = 0;
    return kKpxBadStream;
  }
  const uint32_t lenBytes = header_.shortItemLength() ? 2 : 4;
  if (pendingLen_ == 0) {
    if (s.size() < lenBytes) return atEnd();
    uint8_t b[4];
    if (!s.read(b, lenBytes)) return atEnd();
    pendingLen_ = lenBytes == 2 ? kpx::getU16(b) : kpx::getU32(b);
    if (pendingLen_ == 0) return atEnd();
    // Nine bytes of time, number and kind are counted in every item; anything shorter is
    // not an item and nothing after it can be trusted.
    if (pendingLen_ < 9) {
      KPX_LOG(kWarning) << "invalid item len:" << pendingLen_;
      readBroken_ = true;
      pendingLen_ = 0;
      length = 0;
      return kKpxBadStream;
    }
  }
  if (!pendingHead_) {
    // The parameter value's own count is not in the item length: the item needs two bytes more.
    if (s.size() < uint64_t(pendingLen_) + 2) return atEnd();
    uint8_t b[11 + kTextMax];
    bool ok = s.read(b, 11);
    uint16_t plen = ok ? kpx::getU16(b + 9) : 0;
    if (!ok || plen > kTextMax || plen > pendingLen_ - 9 || (plen && !s.read(b + 11, plen))) {
      KPX_LOG(kWarning) << "invalid item header. itemlen=" << pendingLen_ << " paramlen=" << plen;
      readBroken_ = true;
      length = 0;
      return kKpxBadStream;
    }
    pendingParams_.assign(reinterpret_cast<const char*>(b + 11), plen);
    pendingTime_ = kpx::getU32(b);
    pendingSsrc_ = kpx::getU32(b + 4);
    pendingKind_ = b[8];
    pendingHead_ = true;
  }
  const uint32_t payload = pendingLen_ - static_cast<uint32_t>(pendingParams_.size()) - 9;
  time = pendingTime_;
  ssrc = pendingSsrc_;
  kind = pendingKind_;
  params = pendingParams_;
  if (bufSize < payload || (payload && !data)) {
    length = payload;
    KPX_LOG(kWarning) << "file data len error. itemlen=" << pendingLen_ << ", datalen=" << payload;
    return kKpxInvalidParam;
  }
  if (payload && !s.read(data, payload)) {
    KPX_LOG(kWarning) << "file read error. datalen=" << payload << " is.used=" << s.size();
    length = 0;
    readBroken_ = true;
    return kKpxBadStream;
  }
  length = payload;
  if (payload > 1048576)
    KPX_LOG(kWarning) << vexo::mediaTypeLetter(kind) << "ssrc=" << ssrc << " ts=" << time << " len=" << payload
                      << " bigger len.";
  return itemDone(kind, time, payload);
}

int CKpxfile::itemDone(int kind, uint32_t time, uint32_t payload) {
  pendingLen_ = 0;
  pendingHead_ = false;
  if (kind >= 0 && kind < 3) {
    stats_.kinds[kind].rbytes += payload;
    stats_.kinds[kind].ritems += 1;
  }
  if (!firstReadSet_) {
    firstReadSet_ = true;
    firstReadTime_ = time;
  }
  if (!firstItemSet_) stats_.duration = time - firstReadTime_;
  return 0;
}

bool CKpxfile::itemTimeRange(KpxStream& s, uint32_t& first, uint32_t& last) {
  kpxsys::ScopedLock l(&lock_);
  const Stats stats = stats_;
  const bool formatsRead = formatsRead_, firstReadSet = firstReadSet_;
  const uint32_t firstReadTime = firstReadTime_;
  auto clearPending = [this] {
    pendingLen_ = 0;
    pendingHead_ = false;
    readBroken_ = false;
  };
  clearPending();
  formatsRead_ = false;
  std::vector<uint8_t> buf(kMaxData);
  bool any = false;
  for (;;) {
    uint32_t ssrc, time, length = static_cast<uint32_t>(buf.size());
    int kind;
    std::string params;
    int rv = readMediaData(s, ssrc, kind, time, buf.data(), length, params);
    // An item larger than the buffer is still an item: its head is kept and the call repeated.
    if (rv == kKpxInvalidParam && length > buf.size() && length <= KpxFileStream::kMaxIo) {
      buf.resize(length);
      continue;
    }
    if (rv != 0) break;
    if (!any) first = time;
    last = time;
    any = true;
  }
  clearPending();
  formatsRead_ = formatsRead;
  firstReadSet_ = firstReadSet;
  firstReadTime_ = firstReadTime;
  stats_ = stats;
  return any;
}

void CKpxfile::onReadTime(uint32_t t) {
  if (!layoutCbSet_) return;
  std::vector<LayoutEvent> due;
  LayoutCb cb;
  {
    kpxsys::ScopedLock l(&lock_);
    if (!layoutCb_) return;
    cb = layoutCb_;
    while (deliveredLayout_ < layouts_.size() && layouts_[deliveredLayout_].time <= t)
      due.push_back(layouts_[deliveredLayout_++]);
  }
  for (const auto& e : due) cb(e.type, e.value, e.time);
}

// ------------------------------------------------------------------ video sub-level control

int CKpxfile::levelOf(float w, float h) {
  if (w >= 0.6f || h >= 0.6f) return 2;
  if (w >= 0.3f || h >= 0.3f) return 1;
  return 0;
}

void CKpxfile::subReport(uint32_t ssrc, int level) { sub_.cb(ssrc, ssrc, sub_.split ? 2 : level); }

void CKpxfile::setVsublevelChangeCb(SublevelCb cb, bool splitVideo) {
  KPX_LOG(kInfo) << "rtp sublevelchange " << (cb ? "cb" : "none") << (splitVideo ? " split video." : "");
  kpxsys::ScopedLock l(&lock_);
  sub_.cb = std::move(cb);
  sub_.split = splitVideo;
}

void CKpxfile::subVideoAdded(uint32_t ssrc, float x, float y, float w, float h) {
  if (!sub_.cb) return;
  bool changed = false;
  SubLevel::Video* v = nullptr;
  for (auto& e : sub_.videos)
    if (e.ssrc == ssrc) v = &e;
  if (!v) {
    sub_.videos.push_back({ssrc, x, y, w, h});
    v = &sub_.videos.back();
    changed = true;
  } else if (vexo::InputVideoRect(x, y, w, h) == 0 && (v->w != w || v->h != h)) {
    *v = {ssrc, x, y, w, h};
    changed = true;
  }
  if (sub_.split)
    subReport(ssrc, 2);
  else if (sub_.autoLayout)
    subRecomputeAll();
  else if (changed)
    subReport(ssrc, levelOf(v->w, v->h));
}

void CKpxfile::subVideoRemoved(uint32_t ssrc) {
  if (!sub_.cb) return;
  for (auto it = sub_.videos.begin(); it != sub_.videos.end(); ++it)
    if (it->ssrc == ssrc) {
      sub_.videos.erase(it);
      break;
    }
  if (sub_.mainVideo == ssrc) sub_.mainVideo = 0;
  if (!sub_.split && sub_.autoLayout) subRecomputeAll();
}

void CKpxfile::subVideoType(uint32_t ssrc) {
  if (!sub_.cb) return;
  sub_.mainVideo = ssrc;
  if (!sub_.split && sub_.autoLayout) subRecomputeAll();
}

void CKpxfile::subAutoLayout(bool on) {
  if (!sub_.cb) return;
  sub_.autoLayout = on;
  if (on) {
    subRecomputeAll();
    return;
  }
  for (const auto& v : sub_.videos) subReport(v.ssrc, levelOf(v.w, v.h));
}

void CKpxfile::subRecomputeAll() {
  if (sub_.videos.empty()) return;
  float a, b, cf = 0, rf = 0;
  if (sub_.mainVideo) {
    a = sub_.subLayout[2];
    b = sub_.subLayout[3];
  } else {
    int cols, rows;
    vexo::gridForCount(static_cast<int>(sub_.videos.size()), cols, rows, cf, rf);
    a = cf;
    b = rf;
  }
  if (sub_.mergedH > sub_.mergedW) std::swap(a, b);
  int level = levelOf(a, b);
  KPX_LOG(kInfo) << "auto layout, video:" << sub_.videos.size() << " vq:" << level << " wh:" << sub_.mergedW << "x"
                 << sub_.mergedH << " ratio c: " << cf << " r:" << rf
                 << (sub_.mainVideo ? " main:" + std::to_string(sub_.mainVideo) : std::string());
  for (const auto& v : sub_.videos) subReport(v.ssrc, v.ssrc == sub_.mainVideo ? 2 : level);
}

vexo::ovk::AudioCodecInst CKpxfile::mixerCodec() const {
  return vexo::codecInstByName(audioAac_ ? "AAC" : "L16", mixCodec_.plfreq > 0 ? mixCodec_.plfreq : 16000,
                               mixCodec_.channels > 0 ? mixCodec_.channels : 1);
}

bool CKpxfile::mixerWanted() const { return audioMixed_ && !mixer_ && !mixerFailed_ && mediaFormats_[1] == 1; }

bool AudioMixer::init(const vexo::ovk::AudioCodecInst& asked, DataCb out, std::function<int64_t()> mediaMs) {
  if (mixer_) return true;
  vexo::ovk::AudioCodecInst codec = asked;
  if (codec.pacsize < codec.plfreq * 3 / 100) codec.pacsize = codec.plfreq * 3 / 100;
  std::function<IAudioMixer*()> create;
  std::function<void(IAudioMixer*)> destroy;
  {
    std::lock_guard<std::mutex> guard(g_mixerFactoryLock);
    create = g_mixerCreate;
    destroy = g_mixerDestroy;
  }
  if (!create || !destroy) {
    create = [] { return IAudioMixer::create(); };
    destroy = [](IAudioMixer* m) { IAudioMixer::destroy(m); };
  }
  IAudioMixer* raw = create();
  if (!raw) return false;
  std::shared_ptr<IAudioMixer> mixer(raw, [destroy](IAudioMixer* m) {
    // Freed after a grace of three of its 10 ms playout ticks; freeing it ends its threads.
    m->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMixerStopWaitMs));
    destroy(m);
  });
  // Before init, which starts the sound card: its first frame already waits for the media.
  if (mediaMs) IAudioMixer::setMediaClock(mixer.get(), std::move(mediaMs), kMixLeadMs);
  mixer->setCb(codec, [out](const uint8_t* d, uint16_t n, uint32_t ts, const uint8_t*) { out(d, n, ts); });
  int ret = mixer->init(codec, false);
  if (ret == 0) {
    mixer->setStatsLog(false);
    ret = mixer->start();
  }
  if (ret != 0) {
    KPX_LOG(kError) << "IAudioMixer init failed, ret=" << ret;
    return false;
  }
  mixer_ = std::move(mixer);
  return true;
}

bool CKpxfile::startAudioMixer() {
  // Made without the file lock, which the mixer's thread takes to write; one writer at a time
  // makes it, the others wait here for the result.
  std::lock_guard<std::mutex> starting(mixerStartLock_);
  vexo::ovk::AudioCodecInst codec;
  std::function<uint32_t()> clock;
  {
    kpxsys::ScopedLock l(&lock_);
    if (!mixerWanted()) return static_cast<bool>(mixer_);
    if (formatsLocked_) {
      mixerFailed_ = true;
      KPX_LOG(kError) << "AudioMixer init failed. media formats already written.";
      return false;
    }
    codec = mixerCodec();
    clock = audioAac_ ? nullptr : mixClock_;
  }
  // On the caller's clock the mix starts where the media stand now: every packet to come lies
  // at or after it.
  std::function<int64_t()> mediaMs;
  const uint32_t origin = clock ? clock() : 0;
  if (clock) mediaMs = [clock, origin] { return int64_t(static_cast<int32_t>(clock() - origin)); };
  AudioMixer made;
  const bool running = made.init(
      codec, [this](const uint8_t* d, uint16_t n, uint32_t ts) { onMixedAudio(d, n, ts); }, std::move(mediaMs));
  bool users = false;
  {
    kpxsys::ScopedLock l(&lock_);
    if (!running) {
      // Not tried again: every further packet would make another engine and thread.
      mixerFailed_ = true;
      KPX_LOG(kError) << "AudioMixer init failed.";
      return false;
    }
    mixer_ = made;
    mixOnClock_ = static_cast<bool>(clock);
    mixOrigin_ = origin;
    mixedSamples_ = 0;
    mixedAny_ = false;
    users = static_cast<bool>(usersAudioCb_);
    addMid2Ssrc(vexo::mixedAudioId, 0, "");
    mediaFormats_[1] = 0;
  }
  // No input has a channel yet, so this taps each input as it comes.
  if (users) registerUserAudio(made.get(), true);
  KPX_LOG(kInfo) << "audio mixer started. " << vexo::codecInstToString(codec);
  return true;
}

void CKpxfile::stopAudioMixer() {
  AudioMixer mixer;
  {
    kpxsys::ScopedLock l(&lock_);
    std::swap(mixer, mixer_);
    mixerFailed_ = false;
  }
  mixer.stop();
}

void CKpxfile::registerUserAudio(const std::shared_ptr<IAudioMixer>& mixer, bool on) {
  if (!on) {
    mixer->setCb4Channels(nullptr, mixCodec_);
    return;
  }
  const vexo::ovk::AudioCodecInst codec = mixerCodec();
  mixer->setCb4Channels(
      [this](uint32_t key, const uint8_t* d, uint16_t n, uint32_t ts, const uint8_t*) { onUserAudio(key, d, n, ts); },
      codec);
}

void CKpxfile::onMixedAudio(const uint8_t* data, uint16_t length, uint32_t value) {
  if (!opened_ || length == 0) return;
  uint32_t ssrc = 0;
  MixerAudioCb cb;
  int64_t time = -1;
  uint32_t upTo = 0;
  {
    kpxsys::ScopedLock l(&lock_);
    if (__MediaItem* it = findByMid(vexo::mixedAudioId)) ssrc = it->ssrc;
    cb = mixerAudioCb_;
    if (mixOnClock_) {
      // The block holds the sound after that of the blocks before it, from the mix's start.
      const vexo::ovk::AudioCodecInst codec = mixerCodec();
      const uint64_t perSecond = uint64_t(std::max(1, codec.plfreq)) * uint64_t(std::max(1, codec.channels));
      time = mixOrigin_ + static_cast<uint32_t>(mixedSamples_ * 1000 / perSecond);
      mixedSamples_ += length / 2;
      upTo = mixOrigin_ + static_cast<uint32_t>(mixedSamples_ * 1000 / perSecond);
    }
  }
  if (ssrc == 0) return;
  if (cb) cb(data, length, value);
  {
    kpxsys::ScopedLock l(&lock_);
    if (opened_) writeMediaData(stream(), ssrc, 1, data, length, std::string(), time);
  }
  if (time >= 0) {
    mixedUpTo_ = upTo;
    mixedAny_ = true;
  }
}

int CKpxfile::setMixClock(std::function<uint32_t()> mediaTime) {
  kpxsys::ScopedLock l(&lock_);
  if (formatsLocked_ || mixer_) {
    KPX_LOG(kError) << "cann't set the mix clock when has write media data.";
    return kKpxBadStream;
  }
  if (mediaTime && audioAac_) {
    KPX_LOG(kError) << "an AAC mix keeps the wall clock.";
    return vexo::kResultFormatUnsupported;
  }
  mixClock_ = std::move(mediaTime);
  KPX_LOG(kInfo) << "mix clock:" << (mixClock_ ? "media" : "wall");
  return 0;
}

bool CKpxfile::waitForMix(uint32_t time, int stillMs) {
  {
    kpxsys::ScopedLock l(&lock_);
    if (!mixer_ || !mixOnClock_) return false;
  }
  constexpr int kStepMs = 10;
  auto reached = [&] { return mixedAny_.load() && static_cast<int32_t>(mixedUpTo_.load() - time) >= 0; };
  uint32_t last = mixedUpTo_.load();
  for (int still = 0; !reached(); ) {
    if (still >= stillMs) {
      KPX_LOG(kWarning) << "the mix stays at " << mixedUpTo_.load() << " short of " << time << " for " << still << " ms.";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    const uint32_t now = mixedUpTo_.load();
    still = now == last ? still + kStepMs : 0;
    last = now;
  }
  return true;
}

void CKpxfile::onUserAudio(uint32_t ssrc, const uint8_t* data, uint16_t length, uint32_t value) {
  if (!opened_ || length == 0) return;
  UsersAudioCb cb;
  std::string mid;
  {
    kpxsys::ScopedLock l(&lock_);
    cb = usersAudioCb_;
    if (__MediaItem* it = findBySsrc(ssrc)) mid = it->mid;
  }
  if (cb) cb(mid, data, length, value);
  kpxsys::ScopedLock l(&lock_);
  if (opened_) writeMediaData(stream(), ssrc, 1, data, length, std::string());
}
