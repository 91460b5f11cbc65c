// The player's entry surface and its small pure parts: named players and their references,
// the probe and its text forms, the plain functions' guards, the live-source test and the
// address forms, the H.264 readers, the I420 copy and the NAL checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "FFmpegPlayer.h"
#include "VinsorTestSupport.h"
#include "comm/comm_utils.h"
#include "ffmpeg_util.h"
#include "h264util.h"
#include "source_address.h"
#include "vinsor_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes nal(std::initializer_list<uint8_t> start_code, uint8_t header, size_t body) {
  Bytes b(start_code);
  b.push_back(header);
  for (size_t i = 0; i < body; ++i) b.push_back(static_cast<uint8_t>(0x40 + i % 16));
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::initializer_list<uint8_t> kCode4 = {0, 0, 0, 1};
const std::initializer_list<uint8_t> kCode3 = {0, 0, 1};

// An FFmpeg source player that is never started: for its pure steps.
class IdlePlayer {
 public:
  IdlePlayer() : p_(new rtc::RefCountedObject<FFmpegPlayer>("idle")) { p_->AddRef(); }
  ~IdlePlayer() { p_->Release(); }
  FFmpegPlayer* operator->() const { return p_; }

 private:
  rtc::RefCountedObject<FFmpegPlayer>* p_;
};

TEST(PlayerApiTest, NamedPlayersAreSharedAndCounted) {
  IJvk2Player* a = IJvk2Player::create("shared");
  ASSERT_NE(nullptr, a);
  IJvk2Player* again = IJvk2Player::create("shared");
  EXPECT_EQ(a, again);
  IJvk2Player::destroy(again);
  // The first destroy only gave back a reference: the player still works.
  EXPECT_TRUE(a->setConfigParam("k", "v"));
  EXPECT_EQ("shared", a->getName());
  IJvk2Player::destroy(a);
  IJvk2Player* fresh = IJvk2Player::create("shared");
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ("", fresh->getConfigParam("k")) << "the last destroy ended the old player";
  IJvk2Player::destroy(fresh);
}

TEST(PlayerApiTest, BadNamesAndHandlesAreRefused) {
  EXPECT_EQ(nullptr, IJvk2Player::create(""));
  IJvk2Player::destroy(nullptr);
  IdlePlayer stranger;  // never filed under its name
  IJvk2Player::destroy(stranger.operator->());
  EXPECT_EQ(CJvk2Player::kNone, stranger->state());
  IJvk2Player* none = nullptr;
  EXPECT_FALSE(playFile(&none, "x.mp4"));
  EXPECT_FALSE(playFile(nullptr, "x.mp4"));
  stopFile(&none);
  setVideoOutPutCodec(&none, 0);
  // A handle createPlayer did not make gets no callbacks filed.
  IJvk2Player* other = IJvk2Player::create("not-plain");
  setResultPlay(&other, nullptr);
  IJvk2Player::destroy(other);
}

// destroy ends only the player filed under the name, never another object that carries the
// same name: that one's owner still holds it.
TEST(PlayerApiTest, DestroyOfAnUnfiledPlayerLeavesTheFiledOneOfItsName) {
  IJvk2Player* filed = IJvk2Player::create("twin");
  ASSERT_NE(nullptr, filed);
  ASSERT_TRUE(filed->setConfigParam("k", "v"));
  auto* twin = new rtc::RefCountedObject<FFmpegPlayer>("twin");
  twin->AddRef();
  IJvk2Player::destroy(twin);
  IJvk2Player* again = IJvk2Player::create("twin");
  EXPECT_EQ(filed, again);
  EXPECT_EQ("v", again->getConfigParam("k")) << "the filed player lives on";
  IJvk2Player::destroy(again);
  IJvk2Player::destroy(filed);
  twin->Release();
}

// The plain functions' record of a player goes with the player: a later player that happens to
// get the same address, made without createPlayer, is a handle createPlayer did not make.
TEST(PlayerApiTest, APlayersPlainRecordEndsWithIt) {
  const uint8_t app[] = "gone";
  int reused = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    IJvk2Player* plain = createPlayer("plain-gone", 5);
    ASSERT_NE(nullptr, plain);
    IJvk2Player::destroy(plain);
    IJvk2Player* other = IJvk2Player::create("plain-other");
    ASSERT_NE(nullptr, other);
    if (other == plain) {
      ++reused;
      setAudioDataOutpu(&other, app, [](int, unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                                        const unsigned char*) { return 0; });
      EXPECT_EQ(nullptr, other->getAudioDataListener()->getOutputApp()) << "no record, no callback filed";
    }
    IJvk2Player::destroy(other);
  }
  std::printf("players at a freed player's address: %d of 8\n", reused);
}

TEST(PlayerApiTest, CreatePlayerTwiceGivesTheSameHandle) {
  IJvk2Player* first = createPlayer("plain", 1);
  IJvk2Player* second = createPlayer("plain", 2);
  EXPECT_EQ(first, second);
  IJvk2Player::destroy(second);
  IJvk2Player::destroy(first);
  IJvk2Player* shared = nullptr;
  EXPECT_EQ(0, CreatePlayerObj(&shared));
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ("vinsor", shared->getName());
  DestroyPlayerObj(shared);
  DestroyPlayerObj(nullptr);
}

// The first SPS of an H.264 file's avcC extradata, with its NAL header.
std::string firstSps(const std::string& path) {
  AVFormatContext* ic = nullptr;
  std::string sps;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return sps;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->extradata_size < 8 || par->extradata[0] != 1) continue;
    const size_t length = (size_t{par->extradata[6]} << 8) | par->extradata[7];
    if (8 + length <= static_cast<size_t>(par->extradata_size))
      sps.assign(reinterpret_cast<const char*>(par->extradata + 8), length);
  }
  avformat_close_input(&ic);
  return sps;
}

// An IDR packet that lacks its parameter sets gets those of the file being played, never
// those of a file played before on the same player: the player forgets them with the source.
TEST(PlayerApiTest, IdrPacketsGetTheParameterSetsOfTheFileBeingPlayed) {
  testutil::TempDir dir("vinsor-sps");
  std::vector<std::string> files;
  for (const char* size : {"320x240", "176x144"}) {
    files.push_back(dir.file(std::string(size) + ".mp4"));
    vinsortest::runFfmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25:duration=1", "-c:v",
                           "libx264", "-bf", "0", "-g", "25", files.back()});
  }
  const std::string sps[] = {firstSps(files[0]), firstSps(files[1])};
  ASSERT_FALSE(sps[0].empty());
  ASSERT_FALSE(sps[1].empty());
  ASSERT_NE(sps[0], sps[1]);
  // Never started: nothing but this test calls into it.
  auto* player = new rtc::RefCountedObject<FFmpegPlayer>("sps-cache");
  player->AddRef();
  const Bytes idr = nal(kCode4, 0x65, 16);
  for (const int round : {0, 1, 0}) {
    SCOPED_TRACE(files[round]);
    ASSERT_TRUE(player->play(files[round]));
    const uint8_t* data = idr.data();
    uint32_t length = static_cast<uint32_t>(idr.size());
    player->prepend_parameter_sets(&data, &length);
    const std::string frame(reinterpret_cast<const char*>(data), length);
    EXPECT_NE(std::string::npos, frame.find(sps[round])) << "the file's own SPS";
    EXPECT_EQ(std::string::npos, frame.find(sps[1 - round])) << "not the one of the file before";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(idr.data()), idr.size()), frame.substr(frame.size() - idr.size()));
    player->stop();
  }
  player->Release();
}

TEST(PlayerApiTest, ProbeOfLiveAndMissingSources) {
  const IJvk2Player::_PlayingInfo live = IJvk2Player::getFilePlayingInfo("rtsp://127.0.0.1:1/none");
  EXPECT_TRUE(live.realtime);
  EXPECT_TRUE(live.hasAudio);
  EXPECT_TRUE(live.hasVideo);
  EXPECT_EQ(4294967295LL, live.duration);
  const IJvk2Player::_PlayingInfo missing = IJvk2Player::getFilePlayingInfo("/nonexistent/file.mp4");
  EXPECT_FALSE(missing.realtime);
  EXPECT_FALSE(missing.hasAudio);
  EXPECT_FALSE(missing.hasVideo);
  EXPECT_EQ(vexo::ovk::kH264, missing.videoCodec);
  EXPECT_EQ(0, missing.duration);
  uint8_t raw[48];
  std::memset(raw, 0xAB, sizeof(raw));
  EXPECT_EQ(raw, getFilePlayingInfo(raw, "/nonexistent/file.mp4"));
  EXPECT_EQ(0, raw[2]) << "padding is written as zero";
  EXPECT_EQ(1, raw[20]) << "videoCodec h264 at offset 20";
}

// The player names the codecs of its own enumerations: H.264, VP8 and VP9 video; PCM, AAC,
// Opus and G.711 sound. Any other codec (H.265 among them) is logged and read as 0.
TEST(PlayerApiTest, CodecIdsMapToThePlayersCodecsAndOthersToZero) {
  struct CodecCase {
    const char* name;
    bool video;
    AVCodecID id;
    bool known;
    int32_t expected;
  };
  const CodecCase cases[] = {
      {"h264", true, AV_CODEC_ID_H264, true, 1},       {"vp8", true, AV_CODEC_ID_VP8, true, 0},
      {"vp9", true, AV_CODEC_ID_VP9, true, 2},         {"h265", true, AV_CODEC_ID_HEVC, false, 0},
      {"mpeg4", true, AV_CODEC_ID_MPEG4, false, 0},    {"pcm s16le", false, AV_CODEC_ID_PCM_S16LE, true, 0},
      {"aac", false, AV_CODEC_ID_AAC, true, 1},        {"opus", false, AV_CODEC_ID_OPUS, true, 3},
      {"a-law", false, AV_CODEC_ID_PCM_ALAW, true, 5}, {"mu-law", false, AV_CODEC_ID_PCM_MULAW, true, 6},
      {"mp3", false, AV_CODEC_ID_MP3, false, 0},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t codec = -1;
    const bool known = c.video ? FFmpegPlayer::videoCodecOf(c.id, &codec) : FFmpegPlayer::audioCodecOf(c.id, &codec);
    EXPECT_EQ(c.known, known);
    EXPECT_EQ(c.expected, codec);
  }
}

// A live source opens with a time-out of 16 s (in microseconds) under the name its scheme
// gives it, RTSP with its transports, and with the low-delay options unless it is RTMP.
TEST(PlayerApiTest, LiveSourcesOpenWithTheOptionsOfTheirScheme) {
  struct OptionCase {
    const char* name;
    const char* timeout_key;
    bool rtsp;
    bool low_delay;
  };
  const OptionCase cases[] = {
      {"rtmp://127.0.0.1/live/s", "stimeout", false, false},
      {"udp://127.0.0.1:5000", "timeout", false, true},
      {"rtsp://127.0.0.1/cam", "timeout", true, true},  // FFmpeg 5's name of RTSP's "stimeout"
      {"rtp://127.0.0.1:5004", "stimeout", false, true},
      {"http://127.0.0.1/live.m3u8", "stimeout", false, true},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    AVDictionary* options = nullptr;
    bool nodelay = true;
    FFmpegPlayer::setLiveOpenOptions(c.name, 16000, &nodelay, &options);
    auto value = [&](const char* key) {
      const AVDictionaryEntry* e = av_dict_get(options, key, nullptr, AV_DICT_MATCH_CASE);
      return e ? std::string(e->value) : std::string();
    };
    EXPECT_EQ("16000000", value(c.timeout_key));
    EXPECT_EQ("", value("rw_timeout"));
    EXPECT_EQ(c.rtsp ? "+tcp+udp" : "", value("rtsp_transport"));
    EXPECT_EQ(c.rtsp ? "+prefer_tcp" : "", value("rtsp_flags"));
    EXPECT_EQ(c.low_delay, nodelay);
    EXPECT_EQ(c.low_delay ? "nobuffer" : "", value("fflags"));
    EXPECT_EQ(c.low_delay ? "100000" : "", value("max_delay"));
    EXPECT_EQ(c.low_delay ? "500000" : "", value("analyzeduration"));
    EXPECT_EQ(1 + (c.rtsp ? 2 : 0) + (c.low_delay ? 3 : 0), av_dict_count(options)) << "nothing else";
    av_dict_free(&options);
  }
  AVDictionary* options = nullptr;
  bool nodelay = false;
  FFmpegPlayer::setLiveOpenOptions("rtsp://127.0.0.1/cam", 16000, &nodelay, &options);
  EXPECT_EQ(nullptr, av_dict_get(options, "fflags", nullptr, 0)) << "a player whose low delay is off opens without";
  av_dict_free(&options);
}

TEST(PlayerApiTest, ProbeOfAFileAndItsText) {
  testutil::TempDir dir("vinsor-probe");
  const std::string path = dir.file("p.mp4");
  vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-c:a", "aac", "-ac", "2", path});
  const IJvk2Player::_PlayingInfo info = IJvk2Player::getFilePlayingInfo(path);
  EXPECT_TRUE(info.hasVideo);
  EXPECT_TRUE(info.hasAudio);
  EXPECT_EQ(vexo::ovk::kH264, info.videoCodec);
  EXPECT_EQ(vexo::ovk::kAac, info.audioCodec);
  EXPECT_EQ(320u, info.width);
  EXPECT_EQ(48000u, info.sampleRate);
  EXPECT_EQ(2u, info.channels);
  EXPECT_NEAR(2000, info.duration, 50);
  // The file's length, where its streams' lengths differ: the longer sound's here.
  const std::string uneven = dir.file("uneven.mp4");
  vinsortest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.6", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-c:a", "aac", uneven});
  EXPECT_NEAR(1000, IJvk2Player::getFilePlayingInfo(uneven).duration, 50);
  // A file whose media begin 10 s into its time line lasts from its first stream's start to
  // its last stream's end: 2 s, not the 12 s its MP4 header counts from 0.
  const std::string offset = dir.file("offset.mp4");
  vinsortest::runFfmpeg({"-i", path, "-c", "copy", "-output_ts_offset", "10", offset});
  EXPECT_NEAR(2000, IJvk2Player::getFilePlayingInfo(offset).duration, 50);
  // The same with sound or pictures alone, the only stream the first.
  for (const char* alone : {"0:a", "0:v"}) {
    SCOPED_TRACE(alone);
    const std::string offset_alone = dir.file(std::string("offset-") + alone[2] + ".mp4");
    vinsortest::runFfmpeg({"-i", path, "-map", alone, "-c", "copy", "-output_ts_offset", "10", offset_alone});
    EXPECT_NEAR(2000, IJvk2Player::getFilePlayingInfo(offset_alone).duration, 50);
  }
  // A file with neither sound nor pictures has its container's length.
  const std::string subtitles = dir.file("subtitles.srt");
  ASSERT_TRUE(testutil::writeFile(subtitles, "1\n00:00:00,000 --> 00:00:01,000\nfirst\n\n"
                                             "2\n00:00:02,000 --> 00:00:03,500\nlast\n"));
  const std::string text_only = dir.file("subtitles.mkv");
  vinsortest::runFfmpeg({"-i", subtitles, text_only});
  const IJvk2Player::_PlayingInfo text_info = IJvk2Player::getFilePlayingInfo(text_only);
  EXPECT_FALSE(text_info.hasAudio);
  EXPECT_FALSE(text_info.hasVideo);
  EXPECT_EQ(3500, text_info.duration);
  EXPECT_EQ("info:[duration:" + vexo::durationToString(static_cast<uint32_t>(info.duration)) +
                "- 0ms  [audio aac  channel:2 samplerate:48000] [video h264 320x240]]",
            IJvk2Player::toString(info));

  char text[8];
  int size = 8;
  EXPECT_EQ(0, GetFilePlayingInfo(path.c_str(), text, &size));
  EXPECT_STREQ("info:[d", text);
  EXPECT_EQ(8, size);
  size = 0;
  EXPECT_EQ(1000, GetFilePlayingInfo(path.c_str(), text, &size));
  EXPECT_EQ(1000, GetFilePlayingInfo(nullptr, text, &size));

  std::string async_path;
  IJvk2Player::_PlayingInfo async_info;
  EXPECT_TRUE(IJvk2Player::asyncGetFilePlayingInfo(path, [&](const std::string& p, int zero,
                                                             const IJvk2Player::_PlayingInfo& i) {
    async_path = p;
    EXPECT_EQ(0, zero);
    async_info = i;
  }));
  EXPECT_EQ(path, async_path) << "the task has finished when the call returns";
  EXPECT_EQ(320u, async_info.width);
  EXPECT_FALSE(IJvk2Player::asyncGetFilePlayingInfo("", [](const std::string&, int, const IJvk2Player::_PlayingInfo&) {}));
  EXPECT_FALSE(IJvk2Player::asyncGetFilePlayingInfo(path, nullptr));
}

// A source's media start and its length as the open and the probe take them, from its
// container's times and its chosen streams' (sound at 48 kHz, pictures at 90 kHz ticks): the
// start is the container's, else the earliest stream's; the length runs from there to the
// latest stream end, to the container's length's end when a stream's length is not known.
TEST(PlayerApiTest, ASourceLastsFromItsStartToItsLastStreamEnd) {
  constexpr int64_t kNone = AV_NOPTS_VALUE;
  struct Times {
    int64_t start_ms;
    int64_t length_ms;
  };
  struct LengthCase {
    const char* name;
    int64_t container_start_ms;
    int64_t container_length_ms;
    const Times* sound;  // null: no sound chosen
    const Times* pictures;
    bool live;
    int64_t start_ms;
    int64_t length_ms;
  };
  const Times s0_2000{0, 2000}, s0_1000{0, 1000}, s0_600{0, 600}, s10000_2000{10000, 2000}, s10000_1500{10000, 1500},
      s1000_2000{1000, 2000}, s500_2000{500, 2000}, s0_none{0, kNone}, s0_0{0, 0}, s1000_none{1000, kNone},
      snone_2000{kNone, 2000}, snone_none{kNone, kNone};
  const LengthCase cases[] = {
      {"sound longer than the pictures", 0, 1000, &s0_1000, &s0_600, false, 0, 1000},
      {"pictures longer than the sound", 0, 2000, &s0_600, &s0_2000, false, 0, 2000},
      {"a container that begins 10 s in and counts its length from 0", 10000, 12000, &s10000_2000, &s10000_1500,
       false, 10000, 2000},
      {"no container times: the earlier stream's start", kNone, kNone, &s1000_2000, &s500_2000, false, 500, 2500},
      {"a stream of unknown length: the container's", 0, 3000, &s0_2000, &s0_none, false, 0, 3000},
      {"a stream of length 0 is one of unknown length", 0, 2500, &s0_0, &s0_1000, false, 0, 2500},
      {"no container length: the known stream's end", kNone, kNone, &s1000_2000, &s1000_none, false, 1000, 2000},
      {"a stream without a start begins at 0", kNone, kNone, &snone_2000, nullptr, false, 0, 2000},
      {"pictures alone", kNone, kNone, nullptr, &s500_2000, false, 500, 2000},
      {"nothing known", kNone, kNone, &snone_none, &snone_none, false, 0, FFmpegPlayer::kUnknownDuration},
      {"a live source", 0, 2000, &s0_2000, &s0_2000, true, 0, FFmpegPlayer::kUnknownDuration},
  };
  auto ticks = [](int64_t ms, AVRational time_base) {
    return ms == kNone ? kNone : av_rescale_q(ms, AVRational{1, 1000}, time_base);
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    AVFormatContext* ic = avformat_alloc_context();
    ASSERT_NE(nullptr, ic);
    ic->start_time = ticks(c.container_start_ms, AV_TIME_BASE_Q);
    ic->duration = ticks(c.container_length_ms, AV_TIME_BASE_Q);
    auto stream = [&](const Times* times, int rate) -> const AVStream* {
      if (!times) return nullptr;
      AVStream* st = avformat_new_stream(ic, nullptr);
      st->time_base = AVRational{1, rate};
      st->start_time = ticks(times->start_ms, st->time_base);
      st->duration = ticks(times->length_ms, st->time_base);
      return st;
    };
    const AVStream* sound = stream(c.sound, 48000);
    const AVStream* pictures = stream(c.pictures, 90000);
    EXPECT_EQ(c.start_ms * 1000, FFmpegPlayer::mediaStartUs(ic, sound, pictures));
    EXPECT_EQ(c.length_ms, FFmpegPlayer::playingDuration(ic, sound, pictures, c.live));
    avformat_free_context(ic);
  }
}

TEST(PlayerApiTest, LiveSourcesAreKnownByTheirAddress) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"rtsp://h/s", true},          {"rtmp://h/app/s", true},     {"rtp://h:5000", true},
      {"udp://127.0.0.1:5000", true}, {"sdpfile.txt", true},        {"udpnotes.mp4", true},
      {"http://h/live.m3u8", true},   {"https://h/live.m3u8", true}, {"http://h/movie.mp4", false},
      {"/tmp/a.mp4", false},          {"", false},                   {"RTSP://h/s", false}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.first);
    EXPECT_EQ(n.second, isStreamUrl(n.first.c_str()));
  }
  EXPECT_FALSE(isStreamUrl(nullptr));
}

TEST(PlayerApiTest, RemoteSourcesOpenOnlyNetworkProtocols) {
  const std::string local = protocolWhitelist("/tmp/a.mp4");
  EXPECT_EQ("file", local);
  EXPECT_EQ("file", std::string(protocolWhitelist("file:///tmp/a.mp4")));
  EXPECT_EQ("file", std::string(protocolWhitelist("udpnotes.mp4"))) << "a local file whose name begins like a scheme";
  EXPECT_EQ("file,udp,rtp,srtp,crypto", std::string(protocolWhitelist("/tmp/cam.sdp")));
  for (const char* remote : {"http://h/a.mp4", "https://h/live.m3u8", "rtsp://h/s", "rtmp://h/a/s", "udp://h:1"}) {
    SCOPED_TRACE(remote);
    const std::string list = std::string(",") + protocolWhitelist(remote) + ",";
    for (const char* refused : {",file,", ",pipe,", ",concat,", ",subfile,"})
      EXPECT_EQ(std::string::npos, list.find(refused)) << refused;
    EXPECT_NE(std::string::npos, list.find(",tcp,"));
  }
  // A local name that asks for another protocol does not open.
  testutil::TempDir dir("vinsor-proto");
  AVFormatContext* ic = nullptr;
  AVDictionary* options = nullptr;
  EXPECT_LT(FFmpegPlayer::openSource(&ic, "concat:" + dir.file("a") + "|" + dir.file("b"), &options), 0);
  av_dict_free(&options);
}

TEST(PlayerApiTest, AddressesAreLoggedWithoutCredentials) {
  const std::vector<std::pair<std::string, std::string>> names = {
      // A camera's only path element may be its key.
      {"rtsp://admin:secret@10.0.0.1:554/stream", "rtsp://***@10.0.0.1:554/***"},
      {"rtmp://user@h/app", "rtmp://***@h/app"},
      {"http://h/a@b.mp4", "http://h/***"},
      {"/tmp/me@home.mp4", "/tmp/me@home.mp4"},
      {"rtsp://h/s", "rtsp://h/***"},
      // Stream keys and query tokens are secrets as well.
      {"rtsp://u@h/live/STREAMKEY?token=abc", "rtsp://***@h/live/***"},
      {"rtmp://h:1935/live/STREAMKEY", "rtmp://h:1935/live/***"},
      {"http://h/vod/x.mp4?token=abc", "http://h/vod/***"},
      {"https://h?sig=abc", "https://h?***"},
      {"file:///tmp/live/key.mp4", "file:///tmp/live/key.mp4"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.first);
    EXPECT_EQ(n.second, redactAddress(n.first));
  }
  EXPECT_EQ("Opening rtmp://***@h/live/*** for reading",
            redactAddressesIn("Opening rtmp://u:pw@h/live/KEY?t=1 for reading"));
}

TEST(PlayerApiTest, ParseFrameReadsTheParameterSets) {
  const Bytes frame = concat({nal(kCode4, 0x67, 29), nal(kCode4, 0x68, 3), nal(kCode4, 0x65, 40)});
  bool idr = false;
  uint8_t sps[100];
  uint8_t pps[100];
  int32_t sps_length = 0;
  int32_t pps_length = 0;
  ASSERT_TRUE(parseFrame(frame.data(), static_cast<int32_t>(frame.size()), &idr, sps, &sps_length, pps, &pps_length));
  EXPECT_TRUE(idr);
  EXPECT_EQ(30, sps_length);
  EXPECT_EQ(4, pps_length);
  EXPECT_EQ(0x67, sps[0]);
  EXPECT_EQ(0x68, pps[0]);

  const Bytes big_sps = concat({nal(kCode4, 0x67, 120), nal(kCode4, 0x65, 10)});
  EXPECT_FALSE(parseFrame(big_sps.data(), static_cast<int32_t>(big_sps.size()), &idr, sps, &sps_length, pps,
                          &pps_length));
  EXPECT_FALSE(parseFrame(frame.data(), 3, &idr, sps, &sps_length, pps, &pps_length));
  const Bytes slice = nal(kCode3, 0x41, 10);
  EXPECT_TRUE(parseFrame(slice.data(), static_cast<int32_t>(slice.size()), &idr, sps, &sps_length, pps, &pps_length));
  EXPECT_FALSE(idr);
}

TEST(PlayerApiTest, FragmentationListsEveryNalUnit) {
  const Bytes frame = concat({nal(kCode4, 0x67, 1500), nal(kCode4, 0x68, 3), nal(kCode3, 0x65, 40)});
  webrtc::RTPFragmentationHeader header;
  ASSERT_TRUE(prepareRTCFragmentation(header, frame.data(), static_cast<int>(frame.size()), true));
  ASSERT_EQ(3u, header.fragmentationVectorSize) << "units after the first kilobyte are found too";
  EXPECT_EQ(0x67, header.fragmentationPlType[0]);
  EXPECT_EQ(0x68, header.fragmentationPlType[1]);
  EXPECT_EQ(0x65, header.fragmentationPlType[2]);
  EXPECT_EQ(4u, header.fragmentationOffset[0]);
  EXPECT_EQ(1501u, header.fragmentationLength[0]);
  EXPECT_EQ(frame.size(), header.fragmentationOffset[2] + header.fragmentationLength[2]);

  const Bytes prefixed = {0, 0, 0, 5, 0x65, 1, 2, 3, 4};
  ASSERT_TRUE(prepareRTCFragmentation(header, prefixed.data(), static_cast<int>(prefixed.size()), false));
  ASSERT_EQ(1u, header.fragmentationVectorSize);
  EXPECT_EQ(4u, header.fragmentationOffset[0]);
  EXPECT_EQ(5u, header.fragmentationLength[0]);
  EXPECT_EQ(0x65, header.fragmentationPlType[0]);

  const Bytes tiny = {0, 0, 1};
  EXPECT_FALSE(prepareRTCFragmentation(header, tiny.data(), static_cast<int>(tiny.size()), false))
      << "too short for a length prefix and a NAL header";
  EXPECT_FALSE(prepareRTCFragmentation(header, nullptr, 10, true));
  EXPECT_FALSE(prepareRTCFragmentation(header, frame.data(), -1, true));
  const Bytes none = {1, 2, 3, 4, 5};
  EXPECT_TRUE(prepareRTCFragmentation(header, none.data(), static_cast<int>(none.size()), true));
  EXPECT_EQ(0u, header.fragmentationVectorSize);
}

// A frame of the size with padded line sizes and recognisable planes.
AVFrame* paddedFrame(int width, int height) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(f, 64);
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const int sizes[3][2] = {{width, height}, {cw, ch}, {cw, ch}};
  for (int p = 0; p < 3; ++p) {
    for (int row = 0; row < sizes[p][1]; ++row)
      for (int col = 0; col < f->linesize[p]; ++col)
        f->data[p][row * f->linesize[p] + col] =
            col < sizes[p][0] ? static_cast<uint8_t>(p * 80 + (row + col) % 64) : 0xEE;  // 0xEE: padding
  }
  return f;
}

TEST(PlayerApiTest, I420CopyPacksEachPlaneAndKeepsOddEdges) {
  IdlePlayer player;
  struct Size {
    int width, height;
  };
  for (Size s : {Size{64, 48}, Size{33, 17}, Size{64, 49}}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    AVFrame* f = paddedFrame(s.width, s.height);
    ASSERT_TRUE(player->copy_i420(f));
    const int cw = (s.width + 1) / 2;
    const int ch = (s.height + 1) / 2;
    const uint8_t* out = player->frame_buf();
    const int sizes[3][2] = {{s.width, s.height}, {cw, ch}, {cw, ch}};
    size_t at = 0;
    bool same = true;
    for (int p = 0; p < 3; ++p)
      for (int row = 0; row < sizes[p][1]; ++row)
        for (int col = 0; col < sizes[p][0]; ++col) same = same && out[at++] == f->data[p][row * f->linesize[p] + col];
    EXPECT_TRUE(same) << "every plane packed without its padding, last column and row included";
    EXPECT_EQ(at, FFmpegPlayer::i420Bytes(s.width, s.height));
    av_frame_free(&f);
  }
}

TEST(PlayerApiTest, I420CopyRefusesPicturesBeyond4K) {
  IdlePlayer player;
  AVFrame* uhd = paddedFrame(3840, 2160);
  EXPECT_TRUE(player->copy_i420(uhd));
  av_frame_free(&uhd);
  AVFrame* wide = paddedFrame(4096, 2160);
  EXPECT_FALSE(player->copy_i420(wide));
  av_frame_free(&wide);
  AVFrame* empty = av_frame_alloc();
  EXPECT_FALSE(player->copy_i420(empty));
  EXPECT_FALSE(player->copy_i420(nullptr));
  av_frame_free(&empty);
  // A plane without a line size (or a bottom-up one) is no picture to copy row by row.
  for (int plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    AVFrame* f = paddedFrame(64, 48);
    const int kept = f->linesize[plane];
    f->linesize[plane] = 0;
    EXPECT_FALSE(player->copy_i420(f));
    f->linesize[plane] = -kept;
    EXPECT_FALSE(player->copy_i420(f));
    f->linesize[plane] = kept;
    av_frame_free(&f);
  }
}

// Stands in for a heap that has no room: array allocations of the player's nothrow kind fail
// from this size on, while the flag is set.
std::atomic<size_t> g_refuse_arrays_from{0};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  const size_t refuse_from = g_refuse_arrays_from.load();
  if (refuse_from && size >= refuse_from) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Without memory for a bigger picture, the copy is refused and the buffer it had stays whole;
// it never writes a picture past the end of a smaller one.
TEST(PlayerApiTest, I420CopyWithoutMemoryIsRefused) {
  IdlePlayer player;
  AVFrame* small = paddedFrame(64, 48);
  ASSERT_TRUE(player->copy_i420(small));
  const uint8_t* buffer = player->frame_buf();
  AVFrame* big = paddedFrame(320, 240);
  g_refuse_arrays_from.store(FFmpegPlayer::i420Bytes(320, 240));
  EXPECT_FALSE(player->copy_i420(big));
  g_refuse_arrays_from.store(0);
  EXPECT_EQ(buffer, player->frame_buf()) << "the old buffer is kept";
  EXPECT_EQ(small->data[0][0], player->frame_buf()[0]);
  EXPECT_TRUE(player->copy_i420(big)) << "with memory again, the picture is copied";
  av_frame_free(&small);
  av_frame_free(&big);
}

TEST(PlayerApiTest, BrokenNalUnitsAreCutOut) {
  IdlePlayer player;
  player->set_rtsp_h264(true);
  AVPacket* packet = av_packet_alloc();
  struct Case {
    const char* name;
    Bytes frame;
    bool kept;
    Bytes expected;
  };
  const Bytes sps = nal(kCode4, 0x67, 10);
  const Bytes idr = nal(kCode4, 0x65, 30);
  const Bytes small = nal(kCode4, 0x06, 1);       // 2 bytes from its header on
  const Bytes forbidden = nal(kCode3, 0xE5, 20);  // forbidden bit set
  const std::vector<Case> cases = {
      {"healthy", concat({sps, idr}), true, concat({sps, idr})},
      {"small unit", concat({sps, small, idr}), true, concat({sps, idr})},
      {"forbidden unit", concat({sps, forbidden, idr}), true, concat({sps, idr})},
      {"only broken units", concat({small, forbidden}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.frame;
    uint32_t length = static_cast<uint32_t>(data.size());
    EXPECT_EQ(c.kept, player->check_nals(data.data(), &length, packet));
    if (c.kept) {
      EXPECT_EQ(c.expected, Bytes(data.begin(), data.begin() + length));
    }
  }
  player->set_rtsp_h264(false);
  Bytes data = concat({small, forbidden});
  uint32_t length = static_cast<uint32_t>(data.size());
  EXPECT_TRUE(player->check_nals(data.data(), &length, packet)) << "only RTSP H.264 is checked";
  EXPECT_EQ(data.size(), length);
  av_packet_free(&packet);
}

TEST(PlayerApiTest, FfmpegLogLinesAreJoinedUntilTheirEnd) {
  EXPECT_EQ("", ffmpegLogLine(AV_LOG_INFO, "Input #0, "));
  EXPECT_EQ("", ffmpegLogLine(AV_LOG_INFO, "mov,mp4"));
  EXPECT_EQ("Input #0, mov,mp4 from x", ffmpegLogLine(AV_LOG_INFO, " from x\n"));
  EXPECT_EQ("", ffmpegLogLine(AV_LOG_DEBUG, "dropped\n")) << "levels above information are dropped";
  EXPECT_EQ("", ffmpegLogLine(AV_LOG_ERROR, ""));
  EXPECT_EQ("bad", ffmpegLogLine(AV_LOG_ERROR, "bad\n"));
  EXPECT_EQ("[rtsp @ 0x1] method DESCRIBE failed: rtsp://***@10.0.0.1/*** 401",
            ffmpegLogLine(AV_LOG_ERROR, "[rtsp @ 0x1] method DESCRIBE failed: rtsp://admin:pw@10.0.0.1/s, 401\n"))
      << "credentials and the camera's key FFmpeg writes are taken out";
}

TEST(PlayerApiTest, StatsTextNamesWhatWasCounted) {
  IJvk2Player::Stats s;
  s.name = "play7";
  s.realtime = true;
  s.transferred = 1500;
  EXPECT_EQ(0u, IJvk2Player::toString(s).find("play7[start:"));
  EXPECT_NE(std::string::npos, IJvk2Player::toString(s).find("tranferd:1500ms]"));
  s.realtime = false;
  s.duration = 2000;
  s.videoFrames = 10;
  s.videoFps = 25;
  EXPECT_NE(std::string::npos, IJvk2Player::toString(s).find("duration:2000ms tranferd:1500ms [video span:0ms frame:10 fps:25"));
}

}  // namespace
