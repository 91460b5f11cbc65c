#pragma once
// Recordings for the converter tests, written with the recording writer from streams that
// Debian's ffmpeg encodes: H.264 sent as RTP packets (one NAL unit each, marker on slices) and
// raw AAC of the recording's own all-user mix. The writer's clock is a fake one moved by
// the test, so item times are known.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "IKpxFile.h"
#include "comm/media_helpers.h"
#include "comm/ovk_types.h"
#include "rtc_base/time_utils.h"
#include "test_util.h"

namespace convtest {

// What one transfer told through its callbacks; `cv` is signalled when it finishes.
struct TransferReport {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> progress;  // guarded by m
  int finishedCalls = 0;      // guarded by m
  int result = -1;            // guarded by m
};

// 16 kHz mono 16-bit PCM in 10 ms packets: the sound format the outputs are given.
inline vexo::ovk::AudioCodecInst pcm16k() {
  vexo::ovk::AudioCodecInst c{};
  c.pltype = 108;
  std::snprintf(c.plname, sizeof(c.plname), "L16");
  c.plfreq = 16000;
  c.pacsize = 160;
  c.channels = 1;
  c.rate = 256000;
  return c;
}

// Annex B H.264 of the test picture, or an empty text when ffmpeg is missing or fails.
inline std::string encodeH264(const testutil::TempDir& dir, int width, int height, int frames) {
  const std::string out = dir.file("src.h264");
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10",
                                 "-frames:v", std::to_string(frames), "-c:v", "libx264", "-g", "10", "-bf", "0",
                                 "-pix_fmt", "yuv420p", "-f", "h264", out});
  return r.exitCode == 0 ? testutil::readFile(out) : std::string();
}

// ADTS AAC frames (headers stripped) of a tone: 16 kHz mono.
inline std::vector<std::string> encodeAacFrames(const testutil::TempDir& dir, double seconds) {
  const std::string out = dir.file("src.aac");
  auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds), "-ac",
                                 "1", "-c:a", "aac", "-f", "adts", out});
  std::vector<std::string> frames;
  if (r.exitCode != 0) return frames;
  const std::string s = testutil::readFile(out);
  size_t at = 0;
  while (at + 7 <= s.size()) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(s.data() + at);
    if (h[0] != 0xff || (h[1] & 0xf0) != 0xf0) break;
    const size_t len = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    const size_t hl = (h[1] & 1) ? 7 : 9;
    if (len < hl || at + len > s.size()) break;
    frames.push_back(s.substr(at + hl, len - hl));
    at += len;
  }
  return frames;
}

inline std::string rtpPacket(uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                             const std::string& payload) {
  std::string p;
  p.push_back(char(0x80));
  p.push_back(char((marker ? 0x80 : 0) | pt));
  p.push_back(char(seq >> 8));
  p.push_back(char(seq & 0xff));
  for (int i = 3; i >= 0; --i) p.push_back(char((ts >> (8 * i)) & 0xff));
  for (int i = 3; i >= 0; --i) p.push_back(char((ssrc >> (8 * i)) & 0xff));
  return p + payload;
}

// RTP packets of an Annex B stream: one per NAL unit, FU-A fragments for units over 1200
// bytes; each frame's packets carry the frame's 90 kHz time stamp and the marker on the last
// packet of its slice.
struct RtpFrame {
  std::vector<std::string> packets;
};
inline std::vector<RtpFrame> packetiseH264(const std::string& annexb, uint8_t pt = 96) {
  std::vector<RtpFrame> frames;
  RtpFrame cur;
  uint16_t seq = 1;
  uint32_t ts = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(annexb.data());
  for (const auto& n : vexo::splitAnnexB(d, annexb.size())) {
    std::string nal(annexb.data() + n.payloadStartOffset, n.payloadSize);
    while (!nal.empty() && nal.back() == 0) nal.pop_back();
    if (nal.empty()) continue;
    const int type = nal[0] & 0x1f;
    const bool slice = type == 1 || type == 5;
    if (nal.size() <= 1200) {
      cur.packets.push_back(rtpPacket(pt, slice, seq++, ts, 0x1234, nal));
    } else {
      const char indicator = char((nal[0] & 0xe0) | 28);
      for (size_t at = 1; at < nal.size(); at += 1200) {
        const bool first = at == 1, last = at + 1200 >= nal.size();
        std::string fu;
        fu.push_back(indicator);
        fu.push_back(char((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        fu += nal.substr(at, 1200);
        cur.packets.push_back(rtpPacket(pt, slice && last, seq++, ts, 0x1234, fu));
      }
    }
    if (slice) {
      frames.push_back(cur);
      cur = RtpFrame();
      ts += 9000;
    }
  }
  return frames;
}

// Annex B access units of a stream, one per frame, with their key flags.
struct RawFrame {
  std::string data;
  bool key = false;
};
inline std::vector<RawFrame> framesOfH264(const std::string& annexb) {
  std::vector<RawFrame> frames;
  RawFrame cur;
  const auto* d = reinterpret_cast<const uint8_t*>(annexb.data());
  for (const auto& n : vexo::splitAnnexB(d, annexb.size())) {
    const int type = annexb[n.payloadStartOffset] & 0x1f;
    cur.data += std::string("\0\0\0\1", 4) + annexb.substr(n.payloadStartOffset, n.payloadSize);
    if (type == 5 || type == 7) cur.key = true;
    if (type == 1 || type == 5) {
      frames.push_back(cur);
      cur = RawFrame();
    }
  }
  return frames;
}

struct Recording {
  std::string path;
  int videoItems = 0;
  int audioItems = 0;
};

// A disk recording: video "v1" as RTP H.264 (one frame every 100 ms), and, when aac is
// set, the all-user AAC mix "userId2allUser" (one frame every 64 ms), with metadata.
inline Recording writeRecording(const testutil::TempDir& dir, const std::string& name, int width, int height,
                                int frames, bool aac, bool rawVideo = false) {
  Recording rec;
  rec.path = dir.file(name + ".kpx");
  const std::string h264 = encodeH264(dir, width, height, frames);
  if (h264.empty()) return rec;
  auto video = packetiseH264(h264);
  auto raw = framesOfH264(h264);
  std::vector<std::string> audio;
  if (aac) audio = encodeAacFrames(dir, frames / 10.0);
  rtc::ScopedFakeClock clock;
  clock.AdvanceTimeMillis(100000);
  IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
  if (!w) return rec;
  w->addMetaData("roomid", "room-42");
  w->addMetaData("starttime", "1700000000");
  w->addMetaData("name", "weekly");
  w->addMetaData("appdata", "app-7");
  if (!rawVideo) w->setMediaFormat(2, 1);
  if (aac) w->setAudioMixed(false, true);  // already one mix, stored as AAC
  w->addMid2Ssrc("v1", 22, "");
  if (aac) w->addMid2Ssrc("userId2allUser", 11, "channel:1");
  w->addUiLayout("mergeview", IKpxFile::mergeview2string(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
  w->addUiLayout("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 1, 1));
  // Interleave by time: video every 100 ms, audio every 64 ms.
  size_t vi = 0, ai = 0;
  int64_t t = 0, nextV = 0, nextA = 0;
  while (vi < video.size() || ai < audio.size()) {
    const bool takeVideo = vi < video.size() && (ai >= audio.size() || nextV <= nextA);
    const int64_t at = takeVideo ? nextV : nextA;
    if (at > t) {
      clock.AdvanceTimeMillis(at - t);
      t = at;
    }
    if (takeVideo) {
      if (rawVideo && vi < raw.size()) {
        const auto& f = raw[vi];
        w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(f.data.data()), static_cast<uint32_t>(f.data.size()),
                        IKpxFile::videoparm2string(vexo::ovk::kH264, uint16_t(width), uint16_t(height), 0, f.key));
        ++rec.videoItems;
      } else if (!rawVideo) {
        for (const auto& p : video[vi].packets) {
          w->addMediaData("v1", 2, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size()), "");
          ++rec.videoItems;
        }
      }
      ++vi;
      nextV += 100;
    } else {
      w->addMediaData("userId2allUser", 1, reinterpret_cast<const uint8_t*>(audio[ai].data()),
                      static_cast<uint32_t>(audio[ai].size()), IKpxFile::audioparm2string(vexo::ovk::kAac));
      ++rec.audioItems;
      ++ai;
      nextA += 64;
    }
  }
  IKpxWriter::destroy(w);
  return rec;
}

}  // namespace convtest
