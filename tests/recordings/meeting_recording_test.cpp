// The meeting recordings read back with the recording reader: metadata, streams, layout
// events and media items as a live recorder would have left them, and media that decodes
// to the participants' colours and tones.
#include "meeting_recording.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <map>
#include <set>

#include "IKpxFile.h"
#include "test_util.h"

namespace {

// Writes the recording `name` in `dir`, with the elementary streams that went into it beside it.
recordings::MeetingRecording writeWithStreams(const testutil::TempDir& dir, const std::string& name,
                                              recordings::MeetingOptions o) {
  // The options came by value, so setting the folder here leaves the caller's copy unchanged. The
  // tests that read videoStreamFile or audioStreamFile go through this helper.
  o.streamsFolder = dir.path();
  return recordings::writeMeetingRecording(dir.file(name), o);
}

// One media item as the reader returned it. data still holds the RTP header, so the media bytes
// start at offset 12.
struct Item {
  int kind = 0;
  uint32_t time = 0;
  std::string data;
  std::string params;
};

// What readBack collects from one file. The formats start at -1 and audioMixed at true, so a file
// that never opened cannot match the expected 1, 1 and false.
struct ReadBack {
  std::map<std::string, std::string> meta;
  std::map<std::string, uint32_t> ssrcOfMid;
  std::map<std::string, std::string> infoOfMid;
  std::vector<std::pair<std::string, std::string>> layout;  // type, value
  std::map<uint32_t, std::vector<Item>> items;            // by stream
  int audioFormat = -1, videoFormat = -1;
  bool audioMixed = true;
};

// Gathers the header tables first, then drains the media items. A reader that cannot be created
// gives the default ReadBack rather than an error, so callers notice it through missing values.
ReadBack readBack(const std::string& path) {
  ReadBack r;
  IKpxReader* reader = IKpxReader::create(path, false);
  if (!reader) return r;
  for (uint16_t i = 0; i < reader->metaDataCount(); ++i) {
    std::string tag, value;
    if (reader->getMetaData(i, tag, value) == 0) r.meta[tag] = value;
  }
  for (uint16_t i = 0; i < reader->mid2ssrcCount(); ++i) {
    std::string mid, info;
    uint32_t ssrc = 0;
    if (reader->getMid2Ssrc(i, mid, ssrc, info) == 0) {
      r.ssrcOfMid[mid] = ssrc;
      r.infoOfMid[mid] = info;
    }
  }
  for (uint16_t i = 0; i < reader->uiLayoutCount(); ++i) {
    std::string type, value;
    uint32_t time = 0;
    if (reader->getUiLayout(i, type, value, time) == 0) r.layout.emplace_back(type, value);
  }
  r.audioFormat = reader->getMediaFormat(kKpxMediaAudio);
  r.videoFormat = reader->getMediaFormat(kKpxMediaVideo);
  r.audioMixed = reader->isAudioMixed();
  std::vector<uint8_t> buf(IKpxFile::maxLenofData());
  for (;;) {
    Item it;
    // length goes in as the buffer's capacity and comes back as the item's size, so it has to be
    // reset on each turn; otherwise a short item would shrink the room offered to the next one.
    uint32_t ssrc = 0, length = static_cast<uint32_t>(buf.size());
    // The end of the file and a failed read both end the loop here. The tests tell them apart by
    // counting the items they got.
    if (reader->getMediaData(ssrc, it.kind, it.time, buf.data(), length, it.params) != 0) break;
    it.data.assign(reinterpret_cast<const char*>(buf.data()), length);
    r.items[ssrc].push_back(std::move(it));
  }
  IKpxReader::destroy(reader);
  return r;
}

// Reads four bytes, most significant first, as RTP stores its fields: 00 00 03 C0 gives 960. The
// casts to uint8_t keep a byte of 0x80 or more from being sign-extended over the higher bits. The
// caller makes sure that at + 3 lies inside the string.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}

// The pictures of a participant's elementary video stream, decoded by ffmpeg.
testutil::ProcessResult decodeVideoStream(const recordings::Participant& p, const char* pixelFormat) {
  return testutil::runProcess({"ffmpeg", "-v", "error", "-f", "h264", "-i", p.videoStreamFile, "-f", "rawvideo",
                               "-pix_fmt", pixelFormat, "-"});
}

// Annex B of a stream's RTP packets (single units, STAP-A and FU-A), and its frame count
// (packets with the marker bit).
std::string depacketise(const std::vector<Item>& packets, int& frames) {
  // The length has to be given: built from the literal alone, the string would end at its first
  // zero byte and be empty.
  std::string out;
  frames = 0;
  const std::string sc("\0\0\0\1", 4);
  for (const Item& p : packets) {
    // A packet with nothing after the 12-byte RTP header makes the whole result empty, so the
    // comparison with the encoded stream fails.
    if (p.data.size() <= 12) return std::string();
    if (uint8_t(p.data[1]) & 0x80) ++frames;
    const std::string pl = p.data.substr(12);
    const int type = pl[0] & 0x1f;
    if (type == 24) {
      // After the one-byte STAP-A header come units, each behind a 16-bit length. With at = 1 and
      // a length of 10, the unit is bytes 3 to 12 and the next length is read at 13.
      for (size_t at = 1; at + 2 <= pl.size();) {
        const size_t n = (size_t(uint8_t(pl[at])) << 8) | uint8_t(pl[at + 1]);
        out += sc + pl.substr(at + 2, n);
        at += 2 + n;
      }
    } else if (type == 28) {
      // FU-A does not carry the unit's own header byte, so it is rebuilt from the top three bits
      // of the first byte and the low five of the second: 0x7C and 0x85 give 0x65. This happens on
      // the start fragment; later ones append straight on, so the packets must come in order.
      if (uint8_t(pl[1]) & 0x80) out += sc + char((pl[0] & 0xe0) | (pl[1] & 0x1f));
      out += pl.substr(2);
    } else {
      out += sc + pl;
    }
  }
  return out;
}

// Power of one frequency in a block of samples (Goertzel), relative to the block's energy.
double toneShare(const std::vector<int16_t>& pcm, double hz, int rate) {
  // w is the tone's phase advance per sample in radians. c drives the recurrence below, which
  // needs just the last two states instead of a full transform.
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t v : pcm) {
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += double(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Scaled so that a pure sine gives about 1: with amplitude A over N samples, power is A²N²/4 and
  // energy A²N/2, so the quotient is 1. Silence has no energy and returns 0 instead of dividing by
  // zero.
  return energy > 0 ? 2 * power / (energy * double(pcm.size())) : 0;
}

TEST(MeetingRecording, GridCellsTileThePicture) {
  for (int n = 1; n <= 9; ++n) {
    double area = 0;
    for (int i = 0; i < n; ++i) {
      float x, y, w, h;
      recordings::gridCell(i, n, x, y, w, h);
      EXPECT_GE(x, 0.f);
      EXPECT_GE(y, 0.f);
      EXPECT_LE(x + w, 1.0001f) << n << " " << i;
      EXPECT_LE(y + h, 1.0001f) << n << " " << i;
      area += double(w) * h;
      for (int j = 0; j < i; ++j) {
        float x2, y2, w2, h2;
        recordings::gridCell(j, n, x2, y2, w2, h2);
        // Two rectangles are apart when one ends before the other begins on either axis. The 1e-4
        // lets cells that share an edge pass when thirds round differently in float.
        const bool apart = x + w <= x2 + 1e-4f || x2 + w2 <= x + 1e-4f || y + h <= y2 + 1e-4f || y2 + h2 <= y + 1e-4f;
        EXPECT_TRUE(apart) << "cells " << i << " and " << j << " of " << n << " overlap";
      }
    }
    EXPECT_GT(area, 0.6) << n;  // a 3 x 3 grid of 7 leaves two cells empty
  }
}

// The later tests rest on these distances: decoded colours may be off by 12 per channel, and
// another participant's tone must hold less than 0.05 of the energy.
TEST(MeetingRecording, ColoursAndTonesAreFarApart) {
  for (int i = 0; i < 9; ++i) {
    const auto a = recordings::participantColour(i);
    EXPECT_GT(int(a.r) + a.g + a.b, 100) << "too close to the empty picture: " << i;
    for (int j = 0; j < i; ++j) {
      const auto b = recordings::participantColour(j);
      const double d = std::sqrt(std::pow(a.r - b.r, 2) + std::pow(a.g - b.g, 2) + std::pow(a.b - b.b, 2));
      EXPECT_GT(d, 100) << i << " " << j;
      EXPECT_GE(std::fabs(recordings::participantTone(i) - recordings::participantTone(j)), 150);
    }
  }
}

TEST(MeetingRecording, BadOptionsAreRefused) {
  testutil::TempDir dir("meetbad");
  struct Case {
    const char* what;
    void (*apply)(recordings::MeetingOptions&);
  } cases[] = {
      {"no participant", [](recordings::MeetingOptions& m) { m.participants = 0; }},
      {"seventeen participants", [](recordings::MeetingOptions& m) { m.participants = 17; }},
      {"odd width", [](recordings::MeetingOptions& m) { m.width = 321; }},
      {"no frame rate", [](recordings::MeetingOptions& m) { m.fps = 0; }},
      {"too short", [](recordings::MeetingOptions& m) { m.durationMs = 5; }},
      {"huge merged picture", [](recordings::MeetingOptions& m) { m.outputWidth = 5000; }},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so the one field that apply changes is what causes the refusal.
    recordings::MeetingOptions m;
    m.durationMs = 200;
    c.apply(m);
    const auto rec = recordings::writeMeetingRecording(dir.file("bad.kpx"), m);
    EXPECT_FALSE(rec.ok) << c.what;
    EXPECT_FALSE(rec.error.empty()) << c.what;
  }
}

TEST(MeetingRecording, FourParticipantsReadBack) {
  testutil::TempDir dir("meeting");
  recordings::MeetingOptions o;
  o.participants = 4;
  o.durationMs = 3000;
  o.fps = 15;
  const auto rec = writeWithStreams(dir, "meet", o);
  ASSERT_TRUE(rec.ok) << rec.error;
  // The name was given as "meet"; the writer adds the extension and reports the path it really
  // used.
  EXPECT_EQ(rec.path, dir.file("meet.kpx"));
  EXPECT_EQ(rec.outputWidth, 640);
  EXPECT_EQ(rec.outputHeight, 360);
  ASSERT_EQ(rec.participants.size(), 4u);
  // 3000 ms at 15 frames a second is 45 frames, and in packets of 20 ms it is 150.
  EXPECT_EQ(rec.videoFramesPerParticipant, 45);
  EXPECT_EQ(rec.audioPacketsPerParticipant, 150);

  const ReadBack r = readBack(rec.path);
  // at() throws on a missing tag and fails the test, where operator[] would quietly insert an
  // empty value.
  EXPECT_EQ(r.meta.at("roomid"), o.roomId);
  EXPECT_EQ(r.meta.at("name"), o.name);
  EXPECT_EQ(r.audioFormat, 1);
  EXPECT_EQ(r.videoFormat, 1);
  EXPECT_FALSE(r.audioMixed);

  // Layout: the merged size first, then each participant placed in its own quarter.
  ASSERT_FALSE(r.layout.empty());
  EXPECT_EQ(r.layout[0].first, "mergeview");
  uint16_t mw = 0, mh = 0;
  ASSERT_TRUE(IKpxFile::mergeview4string(r.layout[0].second, mw, mh));
  EXPECT_EQ(mw, 640);
  EXPECT_EQ(mh, 360);
  std::map<std::string, std::array<float, 4>> placed;
  std::set<std::string> heard;
  for (const auto& e : r.layout) {
    if (e.first == "video-add") {
      std::string mid;
      uint16_t z = 0;
      float x, y, w, h;
      ASSERT_TRUE(IKpxFile::videoadd4string(e.second, mid, z, x, y, w, h));
      placed[mid] = {x, y, w, h};
    } else if (e.first == "audio-add") {
      std::string mid;
      ASSERT_TRUE(IKpxFile::audioadd4string(e.second, mid));
      heard.insert(mid);
    }
  }
  const int quarters[4][4] = {{0, 0, 320, 180}, {320, 0, 320, 180}, {0, 180, 320, 180}, {320, 180, 320, 180}};
  std::set<std::tuple<int, int, int>> colours;
  for (const auto& p : rec.participants) {
    SCOPED_TRACE(p.index);
    EXPECT_EQ(p.left, quarters[p.index][0]);
    EXPECT_EQ(p.top, quarters[p.index][1]);
    EXPECT_EQ(p.width, quarters[p.index][2]);
    EXPECT_EQ(p.height, quarters[p.index][3]);
    ASSERT_EQ(placed.count(p.videoMid), 1u);
    // The layout holds fractions of the merged picture: a right-hand cell has x = 0.5, and 0.5 *
    // 640 is its left edge at 320.
    EXPECT_FLOAT_EQ(placed[p.videoMid][0] * 640, float(p.left));
    EXPECT_FLOAT_EQ(placed[p.videoMid][1] * 360, float(p.top));
    EXPECT_FLOAT_EQ(placed[p.videoMid][2] * 640, float(p.width));
    EXPECT_FLOAT_EQ(placed[p.videoMid][3] * 360, float(p.height));
    EXPECT_EQ(heard.count(p.audioMid), 1u);
    colours.insert({p.colour.r, p.colour.g, p.colour.b});

    ASSERT_EQ(r.ssrcOfMid.count(p.videoMid), 1u);
    ASSERT_EQ(r.ssrcOfMid.count(p.audioMid), 1u);
    EXPECT_EQ(r.infoOfMid.at(p.audioMid), "channel:1");
    const auto& video = r.items.at(r.ssrcOfMid.at(p.videoMid));
    const auto& audio = r.items.at(r.ssrcOfMid.at(p.audioMid));

    // Video: RTP H.264 whose packets give back, unit for unit, the stream that was encoded;
    // one frame every 1/15 s from the start.
    ASSERT_FALSE(video.empty());
    // The map is sorted by SSRC, so begin() is the stream with the lowest number, not the first in
    // the file. All videos must start at the same time as that stream.
    EXPECT_EQ(video.front().time, r.items.begin()->second.front().time);
    int frames = 0;
    const std::string annexb = depacketise(video, frames);
    EXPECT_EQ(frames, 45);
    EXPECT_EQ(annexb, testutil::readFile(p.videoStreamFile));
    for (const Item& it : video) {
      EXPECT_EQ(it.kind, kKpxMediaVideo);
      EXPECT_EQ(uint8_t(it.data[1]) & 0x7f, 96);
      EXPECT_EQ(be32(it.data, 8), p.videoSsrc);
    }
    // 45 frames have 44 gaps between them; the integer division gives 2933 ms.
    EXPECT_EQ(video.back().time - video.front().time, 44u * 1000 / 15);

    // Decoded, every pixel of every frame is the participant's colour.
    auto dec = testutil::runProcess({"ffmpeg", "-v", "error", "-f", "h264", "-i", p.videoStreamFile, "-f", "rawvideo",
                                     "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    ASSERT_EQ(dec.out.size(), size_t(45) * 320 * 180 * 3);
    int worst = 0;
    // Looks at every 97th pixel. The factor 3 keeps at on a pixel's red byte, and since 97 shares
    // no factor with the width of 320, the samples wander across the columns.
    for (size_t at = 0; at < dec.out.size(); at += 3 * 97) {
      worst = std::max({worst, std::abs(uint8_t(dec.out[at]) - p.colour.r),
                        std::abs(uint8_t(dec.out[at + 1]) - p.colour.g), std::abs(uint8_t(dec.out[at + 2]) - p.colour.b)});
    }
    EXPECT_LE(worst, 12);

    // Audio: 20 ms Opus packets in RTP at 48 kHz that decode to the participant's tone.
    ASSERT_EQ(audio.size(), 150u);
    EXPECT_EQ(audio.back().time - audio.front().time, 149u * 20);
    int err = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &err);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> pcm;
    // Room for 120 ms at 48 kHz, the longest Opus packet, so the decoder cannot run out of space.
    std::vector<int16_t> block(5760);
    for (size_t k = 0; k < audio.size(); ++k) {
      const Item& it = audio[k];
      EXPECT_EQ(it.kind, kKpxMediaAudio);
      EXPECT_EQ(uint8_t(it.data[1]) & 0x7f, 111);
      // The RTP timestamp counts samples, not milliseconds: 20 ms at 48 kHz is 960, so the last
      // packet, k = 149, carries 143040.
      EXPECT_EQ(be32(it.data, 4), uint32_t(k * 960));
      EXPECT_EQ(be32(it.data, 8), p.audioSsrc);
      const int n = opus_decode(decoder, reinterpret_cast<const unsigned char*>(it.data.data()) + 12,
                                int(it.data.size() - 12), block.data(), int(block.size()), 0);
      ASSERT_EQ(n, 960);
      pcm.insert(pcm.end(), block.begin(), block.begin() + n);
    }
    opus_decoder_destroy(decoder);
    // Leaves out the first 100 ms (4800 samples), where the codec is still settling and the tone
    // is not yet steady.
    const std::vector<int16_t> steady(pcm.begin() + 4800, pcm.end());
    EXPECT_GT(toneShare(steady, p.toneHz, 48000), 0.8);
    for (const auto& other : rec.participants) {
      if (other.index == p.index) continue;
      EXPECT_LT(toneShare(steady, other.toneHz, 48000), 0.05);
    }

    // The Ogg Opus beside it is the same stream, for a program to decode (one is enough
    // to show the container is sound).
    if (p.index != 0) continue;
    auto probe = testutil::runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate:format=duration",
                                       "-of", "default=nw=1", p.audioStreamFile});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=opus"), std::string::npos) << probe.out;
    const size_t d = probe.out.find("duration=");
    ASSERT_NE(d, std::string::npos) << probe.out;
    // 9 is the length of "duration=", so atof starts at the number itself.
    EXPECT_NEAR(std::atof(probe.out.c_str() + d + 9), 3.0, 0.03) << probe.out;
  }
  // The set drops duplicates, so a size of 4 means that no two participants share a colour.
  EXPECT_EQ(colours.size(), 4u);
}

// The merged size, the last participant's rectangle and the streams, for grids other than 2 x 2.
TEST(MeetingRecording, GridsOfOtherSizes) {
  // An output size of 0 lets the grid decide: two cells of 160 x 90 give 320 x 90. In the last
  // case a third of 1280 is 426.67, so the third column starts at 853 and is 427 wide, ending
  // exactly at 1280.
  struct Case {
    int participants, width, height, outputWidth, outputHeight;  // asked for
    int mergedWidth, mergedHeight, lastLeft, lastTop, lastWidth, lastHeight;  // expected
  } cases[] = {
      {1, 320, 180, 640, 360, 640, 360, 0, 0, 640, 360},      // alone, in a larger merged picture
      {2, 160, 90, 0, 0, 320, 90, 160, 0, 160, 90},           // side by side
      {7, 160, 90, 0, 0, 480, 270, 0, 180, 160, 90},          // three rows, the last one started
      {9, 160, 90, 1280, 720, 1280, 720, 853, 480, 427, 240}, // cells that do not divide the picture
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.participants);
    testutil::TempDir dir("meetgrid");
    recordings::MeetingOptions o;
    o.participants = c.participants;
    o.durationMs = 500;
    o.width = c.width;
    o.height = c.height;
    o.outputWidth = c.outputWidth;
    o.outputHeight = c.outputHeight;
    const auto rec = recordings::writeMeetingRecording(dir.file("grid"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.outputWidth, c.mergedWidth);
    EXPECT_EQ(rec.outputHeight, c.mergedHeight);
    ASSERT_EQ(rec.participants.size(), size_t(c.participants));
    const auto& last = rec.participants.back();
    EXPECT_EQ(last.left, c.lastLeft);
    EXPECT_EQ(last.top, c.lastTop);
    EXPECT_EQ(last.width, c.lastWidth);
    EXPECT_EQ(last.height, c.lastHeight);
    const ReadBack r = readBack(rec.path);
    ASSERT_FALSE(r.layout.empty());
    uint16_t mw = 0, mh = 0;
    ASSERT_TRUE(IKpxFile::mergeview4string(r.layout[0].second, mw, mh));
    EXPECT_EQ(mw, c.mergedWidth);
    EXPECT_EQ(mh, c.mergedHeight);
    EXPECT_EQ(r.items.size(), size_t(2 * c.participants));  // a video and an audio stream each
    EXPECT_EQ(r.ssrcOfMid.size(), size_t(2 * c.participants));
  }
}

TEST(MeetingRecording, MovingPicturesKeepTheColourAndChange) {
  testutil::TempDir dir("meetmove");
  recordings::MeetingOptions o;
  o.participants = 2;
  o.durationMs = 1000;
  o.moving = true;
  const auto rec = writeWithStreams(dir, "move", o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const auto& p = rec.participants[1];
  auto dec = decodeVideoStream(p, "yuv420p");
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  // yuv420p stores the full luma plane, then U and V at a quarter of its size each: 57600 + 14400
  // + 14400 = 86400 bytes a frame.
  const size_t luma = 320 * 180, frame = luma * 3 / 2;
  ASSERT_EQ(dec.out.size(), frame * 15);
  auto at = [&](size_t f, size_t i) { return int(uint8_t(dec.out[f * frame + i])); };
  int lo = 255, hi = 0, chromaOff = 0;
  for (size_t i = 0; i < luma; i += 7) {
    lo = std::min(lo, at(3, i));
    hi = std::max(hi, at(3, i));
  }
  for (size_t i = 0; i < luma / 4; i += 5) {
    // U begins at byte 57600 of the frame and V at 72000. The movement may change the brightness
    // but must leave these two planes near the participant's values.
    chromaOff = std::max({chromaOff, std::abs(at(3, luma + i) - p.u), std::abs(at(3, luma + luma / 4 + i) - p.v)});
  }
  EXPECT_GT(hi - lo, 40) << "the picture is flat";
  EXPECT_LE(chromaOff, 8) << "the colour is lost";
  size_t changed = 0;
  // Adds 1 for each luma pixel that differs between two neighbouring frames; more than 14400 of
  // the 57600 must.
  for (size_t i = 0; i < luma; ++i) changed += at(3, i) != at(4, i);
  EXPECT_GT(changed, luma / 4) << "the picture does not move";
}

// A damaged recording for the converter's tests: one audio item stamped far from its
// neighbours, the rest as usual.
TEST(MeetingRecording, MovedAudioItemKeepsItsNeighbours) {
  testutil::TempDir dir("meetmoved");
  struct Case {
    const char* what;
    bool toClock;
    int64_t by;
  } cases[] = {{"+300 s", false, 300000}, {"to the clock's end", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recordings::MeetingOptions o;
    o.participants = 2;
    o.durationMs = 1000;
    o.shiftAudioPacket = 20;
    o.shiftAudioByMs = c.by;
    o.shiftAudioToClock = c.toClock;
    // Set in both rounds, but it takes effect only with shiftAudioToClock; the +300 s round
    // expects the shift by shiftAudioByMs instead.
    o.shiftAudioClock = 0xFFFFFFFFu;
    const auto rec = recordings::writeMeetingRecording(dir.file("moved"), o);
    ASSERT_TRUE(rec.ok) << rec.error;
    const auto r = readBack(rec.path);
    const auto& items = r.items.at(rec.participants[0].audioSsrc);
    ASSERT_EQ(items.size(), size_t(rec.audioPacketsPerParticipant));
    const uint32_t first = items[0].time;
    EXPECT_EQ(items[19].time - first, 19u * 20);
    EXPECT_EQ(items[21].time - first, 21u * 20);
    // The moved item keeps its place in the file and just its stamp changes: normally 400 ms after
    // the first, it reads 300400 ms after it, or the largest 32-bit value.
    EXPECT_EQ(items[20].time, c.toClock ? 0xFFFFFFFFu : first + 20 * 20 + uint32_t(c.by));
  }
}

// Flashes: white pictures and the participant's tone inside them, black silence outside.
TEST(MeetingRecording, FlashesAreWhiteAndSound) {
  testutil::TempDir dir("meetflash");
  recordings::MeetingOptions o;
  o.participants = 1;
  o.durationMs = 2000;
  o.flashesMs = {1000};
  o.flashMs = 200;
  const auto rec = writeWithStreams(dir, "flash", o);
  ASSERT_TRUE(rec.ok) << rec.error;
  const auto& p = rec.participants[0];
  auto dec = decodeVideoStream(p, "gray");
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  const size_t luma = 320 * 180;
  ASSERT_EQ(dec.out.size(), luma * 30);
  for (size_t f = 0; f < 30; ++f) {
    // One byte per pixel, so luma / 2 = 28800 is the first pixel of row 90, halfway down the left
    // edge.
    const int y = uint8_t(dec.out[f * luma + luma / 2]);
    const bool white = f >= 15 && f < 18;  // 1000, 1066 and 1133 ms
    EXPECT_EQ(y > 200, white) << "frame " << f << " luma " << y;
  }
  auto pcm = testutil::runProcess({"ffmpeg", "-v", "error", "-i", p.audioStreamFile, "-f", "s16le", "-ac", "1", "-ar",
                                   "16000", "-"});
  ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
  // The loudest sample between two times in seconds, from 16-bit little-endian mono at 16 kHz. A
  // range past the end of the audio gives 0.
  auto level = [&](double from, double to) {
    double peak = 0;
    // Doubling after the conversion to a whole sample number keeps i on a sample's low byte: 0.2 s
    // is sample 3200, byte 6400.
    for (size_t i = size_t(from * 16000) * 2; i + 1 < size_t(to * 16000) * 2 && i + 1 < pcm.out.size(); i += 2)
      peak = std::max(peak, std::abs(double(int16_t(uint8_t(pcm.out[i]) | (uint8_t(pcm.out[i + 1]) << 8)))));
    return peak;
  };
  EXPECT_LT(level(0.2, 0.9), 200);
  // The flash lasts from 1.0 to 1.2 s. The window stays 20 ms inside it, and the quiet ones keep
  // at least 100 ms away, so the codec's smearing at the edges does not count.
  EXPECT_GT(level(1.02, 1.18), 2000);
  EXPECT_LT(level(1.35, 1.9), 200);
}

}  // namespace
