// The player controller over a stand-in source: its state machine as one table, pausing and
// resuming media, receivers, the audio output format, reconnection, and a stop that comes
// while a reconnection is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioTimeLine.h"
#include "VinsorTestSupport.h"
#include "rtc_base/time_utils.h"

namespace {

using vinsortest::FakePacket;
using vinsortest::FakePlayer;
using vinsortest::FakeScript;
using vinsortest::waitFor;

// A file of n audio and n video packets 40 ms apart; video keys every 10th packet.
FakeScript fileScript(int n) {
  FakeScript s;
  for (int i = 0; i < n; ++i) {
    FakePacket a;
    a.ts = static_cast<uint32_t>(i * 40);
    a.data.assign(640, static_cast<uint8_t>(i));  // 20 ms of 16 kHz mono PCM
    s.packets.push_back(a);
    FakePacket v;
    v.video = true;
    v.ts = static_cast<uint32_t>(i * 40);
    v.data.assign(100, static_cast<uint8_t>(i));
    v.key = i % 10 == 0;
    s.packets.push_back(v);
  }
  s.duration = n * 40;
  return s;
}

FakeScript liveScript(int n, int drop_after, int reconnects) {
  FakeScript s = fileScript(n);
  s.live = true;
  s.drop_after = drop_after;
  s.reconnects_allowed = reconnects;
  return s;
}

// Counts the video frames a player hands out, with their timestamps.
struct VideoCounter {
  std::mutex lock;
  std::vector<uint32_t> ts;  // guarded by lock
  size_t count() {
    std::lock_guard<std::mutex> l(lock);
    return ts.size();
  }
  IVideoDataListener::VideoFunc func() {
    return [this](unsigned t, const unsigned char*, unsigned, unsigned, unsigned, int, bool, unsigned char,
                  const unsigned char*) {
      std::lock_guard<std::mutex> l(lock);
      ts.push_back(t);
    };
  }
};

const uint8_t kApp[] = "test-app";
const uint8_t kOtherApp[] = "other-app";

struct TransitionRow {
  const char* name;
  std::function<bool(FakePlayer&)> action;
  bool expected_result;
  int32_t expected_state;
};

TEST(PlayerControllerTest, StateTransitionsFollowTheTable) {
  FakePlayer p;
  std::atomic<int> ends{0};
  std::atomic<int> end_code{-1};
  p->setResultCb([&](void*, int code, const std::string&) {
    end_code.store(code);
    ends.fetch_add(1);
  });
  p->setScript(fileScript(20));
  const int32_t kInit = CJvk2Player::kInit, kPlaying = CJvk2Player::kPlaying, kPause = CJvk2Player::kPause;

  const std::vector<TransitionRow> rows = {
      {"open a file", [](FakePlayer& f) { f->setReadLimit(4); return f->play("file.mp4"); }, true, kPlaying},
      {"pause", [](FakePlayer& f) { f->pause(); return f->pauses() == 1; }, true, kPause},
      {"pause twice does nothing", [](FakePlayer& f) { f->pause(); return f->pauses() == 1; }, true, kPause},
      {"seek while paused", [](FakePlayer& f) { return f->setCurPosition(400); }, true, kPause},
      {"resume", [](FakePlayer& f) { f->resume(); return true; }, true, kPlaying},
      {"seek to the duration", [](FakePlayer& f) { return f->setCurPosition(800); }, true, kPlaying},
      {"seek past the duration", [](FakePlayer& f) { return f->setCurPosition(801); }, false, kPlaying},
      {"seek before the start goes to 0",
       [](FakePlayer& f) { return f->setCurPosition(-5) && f->getCurPosition() == 0; }, true, kPlaying},
      {"play while playing stops first",
       [](FakePlayer& f) {
         const int c = f->clears();
         return f->play("file2.mp4") && f->clears() == c + 1;
       },
       true, kPlaying},
      {"stop", [](FakePlayer& f) { const int c = f->clears(); f->stop(); return f->clears() == c + 1; }, true, kInit},
      {"resume in init changes nothing", [](FakePlayer& f) { f->resume(); return true; }, true, kInit},
      {"pause in init changes nothing", [](FakePlayer& f) { f->pause(); return f->pauses() == 1; }, true, kInit},
      {"seek in init is refused", [](FakePlayer& f) { return f->setCurPosition(0); }, false, kInit},
      {"stop in init does nothing", [](FakePlayer& f) { const int c = f->clears(); f->stop(); return f->clears() == c; },
       true, kInit},
      {"open error",
       [](FakePlayer& f) {
         FakeScript s = fileScript(5);
         s.fail_open = true;
         s.fail_code = 1009;
         f->setScript(s);
         return f->play("broken.mp4");
       },
       false, kInit},
      {"open error leaves its code", [](FakePlayer& f) { return f->resultCode() == 1009; }, true, kInit},
      {"reconnect after a drop, then the end",
       [&](FakePlayer& f) {
         f->setScript(liveScript(20, 25, 1));
         f->setReadLimit(SIZE_MAX);
         const int before = f->delivered();
         return f->play("rtsp://127.0.0.1/live") &&
                waitFor([&] { return ends.load() == 1 && f->state() == CJvk2Player::kInit; }) &&
                f->replayCount() == 1 && f->delivered() - before > 6;
       },
       true, kInit},
      {"open a file again",
       [](FakePlayer& f) {
         f->setScript(fileScript(20));
         f->setReadLimit(4);
         return f->play("file.mp4");
       },
       true, kPlaying},
      {"end of the file",
       [&](FakePlayer& f) {
         f->setReadLimit(SIZE_MAX);
         return waitFor([&] { return ends.load() == 2 && f->state() == CJvk2Player::kInit; });
       },
       true, kInit},
      {"the end reports success", [&](FakePlayer&) { return end_code.load() == 0; }, true, kInit},
      {"play after an end stops first",
       [](FakePlayer& f) {
         const int c = f->clears();
         return f->play("file2.mp4") && f->clears() == c + 1;
       },
       true, kPlaying},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected_result, row.action(p));
    EXPECT_EQ(row.expected_state, p->state()) << CJvk2Player::stateName(p->state());
  }
}

TEST(PlayerControllerTest, AsyncPlayReportsTheOpenOnTheWorker) {
  FakePlayer p;
  p->setScript(fileScript(3));
  std::atomic<int> code{-1};
  ASSERT_TRUE(p->asyncPlay("file.mp4", [&](void* ptr, int c, const std::string&) {
    EXPECT_EQ(nullptr, ptr);
    code.store(c);
  }));
  ASSERT_TRUE(waitFor([&] { return code.load() != -1; }));
  EXPECT_EQ(0, code.load());

  FakeScript failing = fileScript(3);
  failing.fail_open = true;
  p->setScript(failing);
  code.store(-1);
  ASSERT_TRUE(p->asyncPlay("file.mp4", [&](void*, int c, const std::string&) { code.store(c); }));
  ASSERT_TRUE(waitFor([&] { return code.load() != -1; }));
  EXPECT_EQ(1001, code.load());
  EXPECT_TRUE(waitFor([&] { return p->state() == CJvk2Player::kInit; }));
}

TEST(PlayerControllerTest, EmptyFileIsRefused) {
  FakePlayer p;
  EXPECT_FALSE(p->play(""));
  EXPECT_EQ(CJvk2Player::kInit, p->state());
  EXPECT_EQ(0, p->opens());
}

TEST(PlayerControllerTest, ConfigParamsNeedKeyAndValue) {
  FakePlayer p;
  EXPECT_FALSE(p->setConfigParam("", "1"));
  EXPECT_FALSE(p->setConfigParam("play_loop", ""));
  EXPECT_TRUE(p->setConfigParam("play_loop", "3"));
  EXPECT_TRUE(p->setConfigParam("play_loop", "4"));
  EXPECT_EQ("4", p->getConfigParam("play_loop"));
  EXPECT_EQ("", p->getConfigParam("missing"));
}

TEST(PlayerControllerTest, PausedMediumIsDroppedWhileTheOtherFlows) {
  FakePlayer p;
  std::atomic<int> audio{0};
  VideoCounter video;
  vexo::ovk::AudioCodecInst no_reencode{};  // rate 0: PCM is handed on as it comes
  p->setOutputCodec(no_reencode);
  p->getAudioDataListener()->setOutputCb(kApp, [&](unsigned, const unsigned char*, unsigned, unsigned, unsigned,
                                                   const unsigned char*) { audio.fetch_add(1); });
  p->getVideoDataListener()->setOutputCb(kApp, video.func());
  p->pause(0);
  p->pause(0);
  EXPECT_TRUE(p->isMediaPaused(0));
  EXPECT_FALSE(p->isMediaPaused(1));
  p->setScript(fileScript(10));
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return video.count() == 10; }));
  EXPECT_EQ(0, audio.load());
  EXPECT_EQ(0u, p->getStats().audioFrames) << "the statistics of a paused medium stay frozen";
  EXPECT_EQ(10u, p->getStats().videoFrames);
}

TEST(PlayerControllerTest, AddedReceiversGetEveryFrameAndAreRemovedByApp) {
  FakePlayer p;
  VideoCounter main, added;
  p->getVideoDataListener()->setOutputCb(kApp, main.func());
  p->getVideoDataListener()->addOutputCb(kOtherApp, added.func());
  p->getVideoDataListener()->addOutputCb(kOtherApp, added.func());
  EXPECT_EQ(kApp, p->getVideoDataListener()->getOutputApp());
  EXPECT_EQ(nullptr, p->getAudioDataListener()->getOutputApp());
  p->setScript(fileScript(5));
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return main.count() == 5 && added.count() == 10; }));
  p->stop();
  p->getVideoDataListener()->rmvOutputCb4Video(kOtherApp);
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return main.count() == 10; }));
  EXPECT_EQ(10u, added.count()) << "both receivers of the app are gone";
}

TEST(PlayerControllerTest, AudioCarriesTheOutputCodecsRateAndChannels) {
  FakePlayer p;
  std::mutex lock;
  std::vector<std::pair<unsigned, unsigned>> formats;
  std::atomic<unsigned> bytes{0};
  p->getAudioDataListener()->setOutputCb(kApp, [&](unsigned, const unsigned char*, unsigned len, unsigned rate,
                                                   unsigned channels, const unsigned char* app) {
    EXPECT_EQ(kApp, app);
    std::lock_guard<std::mutex> l(lock);
    formats.emplace_back(rate, channels);
    bytes.fetch_add(len);
  });
  // The default output: 16 kHz mono L16, through the transcoder in 10 ms packets.
  p->setScript(fileScript(10));
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return bytes.load() >= 10 * 640 - 320; }));
  std::lock_guard<std::mutex> l(lock);
  for (const auto& f : formats) {
    EXPECT_EQ(16000u, f.first);
    EXPECT_EQ(1u, f.second);
  }
}

TEST(PlayerControllerTest, ReconnectionsInARowAreBounded) {
  FakePlayer p;
  std::atomic<int> ends{0};
  p->setResultCb([&](void*, int, const std::string&) { ends.fetch_add(1); });
  // Every connection drops before its 4th packet; two reconnections are allowed.
  FakeScript s = liveScript(40, 4, 2);
  p->setScript(s);
  ASSERT_TRUE(p->play("rtmp://127.0.0.1/live/a"));
  ASSERT_TRUE(waitFor([&] { return ends.load() == 1; }));
  EXPECT_EQ(2, p->replayCount());
  EXPECT_EQ(3, p->opens());
  EXPECT_EQ(CJvk2Player::kInit, p->state());
}

TEST(PlayerControllerTest, LoopPlaysTheFileAgain) {
  FakePlayer p;
  VideoCounter video;
  p->getVideoDataListener()->setOutputCb(kApp, video.func());
  FakeScript s = fileScript(5);
  s.loops = 3;
  p->setScript(s);
  std::atomic<int> ends{0};
  p->setResultCb([&](void*, int, const std::string&) { ends.fetch_add(1); });
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return ends.load() == 1; }));
  EXPECT_EQ(15u, video.count());
}

// A reconnection holds the source's lock when it is asked for, while a user's stop holds the
// player's lock and then needs the source's: the two must never wait for each other.
TEST(PlayerControllerTest, StopDuringReconnectEndsWithoutDeadlock) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    FakePlayer p;
    FakeScript s = liveScript(20, 3 + round % 5, 1);
    s.stall_reopen = round % 2 == 0;
    p->setScript(s);
    ASSERT_TRUE(p->play("rtsp://127.0.0.1/stream"));
    // Stop at various moments around the drop and the reopen.
    waitFor([&] { return p->replayCount() >= 1 || p->delivered() >= 2 * (round % 7); }, std::chrono::seconds(5));
    p->stop();
    EXPECT_EQ(CJvk2Player::kInit, p->state());
    // A reconnection asked for before the stop is dropped: no reopen follows it.
    const int opens = p->opens();
    EXPECT_TRUE(waitFor([&] { return !p->replayPending(); }));
    EXPECT_EQ(opens, p->opens());
    EXPECT_EQ(CJvk2Player::kInit, p->state());
  }
}

// The frame rate is taken over the whole rate window (3 s) before the window starts afresh:
// a steady 25 pictures a second reads about 26 (the count plus one) all along, also at the
// moment the window restarts.
TEST(PlayerControllerTest, VideoRatesAreTakenOverTheWholeWindowBeforeItRestarts) {
  rtc::ScopedFakeClock clock;
  FakePlayer p;
  FakeScript s;
  for (int i = 0; i < 100; ++i) {
    FakePacket v;
    v.video = true;
    v.ts = static_cast<uint32_t>(i * 40);
    v.data.assign(100, static_cast<uint8_t>(i));
    v.key = i % 25 == 0;
    s.packets.push_back(v);
  }
  s.duration = 4000;
  p->setScript(s);
  p->setReadLimit(0);
  ASSERT_TRUE(p->play("steady.mp4"));
  std::vector<uint32_t> fps;
  for (size_t k = 1; k <= s.packets.size(); ++k) {
    clock.AdvanceTimeMillis(40);
    p->setReadLimit(k);
    ASSERT_TRUE(waitFor([&] { return p->delivered() >= static_cast<int>(k); })) << "picture " << k;
    fps.push_back(p->getStats().videoFps);
  }
  // The first pictures are rated over the first few tens of ms of the window.
  for (size_t k = 10; k < fps.size(); ++k) {
    EXPECT_GE(fps[k], 15u) << "picture " << k + 1;
    EXPECT_LE(fps[k], 30u) << "picture " << k + 1;
  }
  p->stop();
}

// 2 s of 16 kHz mono PCM in 10 ms packets; with pictures every 40 ms (keys every 25) when asked.
FakeScript soundScript(bool pictures) {
  FakeScript s;
  for (int i = 0; i < 200; ++i) {
    FakePacket a;
    a.ts = static_cast<uint32_t>(i * 10);
    a.data.assign(320, static_cast<uint8_t>(i));
    s.packets.push_back(a);
    if (!pictures || i % 4 != 0) continue;
    FakePacket v;
    v.video = true;
    v.ts = a.ts;
    v.data.assign(100, static_cast<uint8_t>(i));
    v.key = i % 100 == 0;
    s.packets.push_back(v);
  }
  s.duration = 2000;
  return s;
}

// The stamps of the sound a player hands out.
struct SoundCounter {
  std::mutex lock;
  std::vector<uint32_t> ts;  // guarded by lock
  size_t count() {
    std::lock_guard<std::mutex> l(lock);
    return ts.size();
  }
  std::vector<uint32_t> stamps() {
    std::lock_guard<std::mutex> l(lock);
    return ts;
  }
  IAudioDataListener::AudioFunc func() {
    return [this](unsigned t, const unsigned char*, unsigned, unsigned, unsigned, const unsigned char*) {
      std::lock_guard<std::mutex> l(lock);
      ts.push_back(t);
    };
  }
};

// Re-encoded sound (the default output: 16 kHz L16 in 10 ms packets) is stamped by the media
// time of the sound in each packet, in samples, as the pictures are stamped by theirs: from the
// start (not one packet late), and after a seek or a stretch of sound paused where the sound
// then is, not by the count of packets made so far.
TEST(PlayerControllerTest, ReencodedSoundIsStampedByItsMediaTime) {
  struct SoundCase {
    const char* name;
    // Run between the first 50 packets and the rest.
    std::function<void(FakePlayer&)> between;
    size_t packets;
    uint32_t resumed_at_ms;  // where the sound after the first 50 packets lies
  };
  const std::vector<SoundCase> cases = {
      {"from the start", [](FakePlayer&) {}, 200, 500},
      {"a seek",
       [](FakePlayer& p) { ASSERT_TRUE(p->setCurPosition(1500)); },
       100, 1500},
      {"sound paused for half a second",
       [](FakePlayer& p) {
         p->pause(0);
         p->setReadLimit(100);
         ASSERT_TRUE(waitFor([&] { return p->delivered() == 100; }));
         p->resume(0);
       },
       150, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlayer p;
    SoundCounter sound;
    p->getAudioDataListener()->setOutputCb(kApp, sound.func());
    p->setScript(soundScript(false));
    p->setReadLimit(50);
    ASSERT_TRUE(p->play("sound.wav"));
    ASSERT_TRUE(waitFor([&] { return sound.count() == 50; }));
    c.between(p);
    p->setReadLimit(SIZE_MAX);
    ASSERT_TRUE(waitFor([&] { return sound.count() == c.packets; }));
    const std::vector<uint32_t> stamps = sound.stamps();
    for (size_t i = 0; i < stamps.size(); ++i) {
      const uint32_t ms = i < 50 ? static_cast<uint32_t>(i * 10) : c.resumed_at_ms + static_cast<uint32_t>((i - 50) * 10);
      EXPECT_EQ(ms * 16, stamps[i]) << "packet " << i;
    }
  }
}

// A loop's next pass goes on from where the pass before ended (here the sound's end, after the
// last picture at 1960 ms): the pictures never go back to 0, and the sound, stamped by its media
// time, stays with them. A pass whose sound ends within an encoder packet (its last block 5 ms
// long) ends where that sound ends, the part the audio encoder still holds included: the next
// pass's sound follows it in the same encoder.
TEST(PlayerControllerTest, ALoopGoesOnFromWhereItsPassEnded) {
  struct LoopCase {
    const char* name;
    bool half_block_last;
    uint32_t second_pass_ms;
    size_t packets;
  };
  for (const LoopCase& c : {LoopCase{"sound of whole packets", false, 2000, 400},
                            LoopCase{"sound the encoder still holds a part of", true, 1995, 399}}) {
    SCOPED_TRACE(c.name);
    FakePlayer p;
    SoundCounter sound;
    VideoCounter video;
    p->getAudioDataListener()->setOutputCb(kApp, sound.func());
    p->getVideoDataListener()->setOutputCb(kApp, video.func());
    FakeScript s = soundScript(true);
    if (c.half_block_last) s.packets.back().data.resize(160);
    ASSERT_FALSE(s.packets.back().video);
    s.loops = 2;
    p->setScript(s);
    std::atomic<int> ends{0};
    p->setResultCb([&](void*, int, const std::string&) { ends.fetch_add(1); });
    ASSERT_TRUE(p->play("looped.mp4"));
    ASSERT_TRUE(waitFor([&] { return ends.load() == 1; }));
    {
      std::lock_guard<std::mutex> l(video.lock);
      ASSERT_EQ(100u, video.ts.size());
      for (size_t i = 0; i < video.ts.size(); ++i)
        EXPECT_EQ(i < 50 ? i * 40 : c.second_pass_ms + (i - 50) * 40, video.ts[i]) << i;
    }
    const std::vector<uint32_t> stamps = sound.stamps();
    ASSERT_EQ(c.packets, stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(i * 160, stamps[i]) << "packet " << i;
  }
}

// The statistics count a stream whose first time is 0 from that time: the span of 20 pictures
// 40 ms apart is 760 ms, and the key frames at 0 and 400 ms are 400 ms apart.
TEST(PlayerControllerTest, StatisticsCountFromAFirstTimeOf0) {
  FakePlayer p;
  p->setScript(fileScript(20));
  ASSERT_TRUE(p->play("file.mp4"));
  ASSERT_TRUE(waitFor([&] { return p->delivered() == 40; }));
  const IJvk2Player::Stats stats = p->getStats();
  EXPECT_EQ(20u, stats.videoFrames);
  EXPECT_EQ(760u, stats.videoSpan);
  EXPECT_EQ(400u, stats.keyFrameInterval);
  EXPECT_EQ(360u, stats.sinceKeyFrame);
  p->stop();
}

// Sound placed on the output time line keeps counting samples while each block follows on
// from the one before, however its ms time is rounded: AAC frames of 1024 samples at 44.1 kHz
// last 23.22 ms and come stamped with whole ms.
TEST(AudioTimeLineTest, BlocksThatFollowOnKeepCountingSamples) {
  AudioTimeLine line(44100);
  for (uint64_t i = 0; i < 50; ++i) line.add(i * 1024 * 1000 / 44100, 1024);
  EXPECT_EQ(50u * 1024, line.added());
  for (uint64_t i = 0; i < 50; ++i) EXPECT_EQ(i * 1024, line.stampAt(i * 1024)) << "block " << i;
  EXPECT_EQ(51200u * 1000 / 44100, line.endMs());
}

// A block up to 10 ms from where the sound before it ended follows on from it; one further off
// (a seek, a loop's restart, sound paused, a gap) starts a stretch of its own at its time, and
// the blocks after it follow on from there. Here 20 ms of 16 kHz sound come first.
TEST(AudioTimeLineTest, ABlockElsewhereStartsAtItsOwnTime) {
  struct SlackCase {
    const char* name;
    uint64_t ms;     // the third block's time
    uint64_t stamp;  // where it is placed, samples
  };
  for (const SlackCase& c : {SlackCase{"10 ms late", 30, 320}, SlackCase{"11 ms late", 31, 496},
                             SlackCase{"10 ms early", 10, 320}, SlackCase{"11 ms early", 9, 144},
                             SlackCase{"a seek on", 1500, 24000}, SlackCase{"a seek back to 0", 0, 0}}) {
    SCOPED_TRACE(c.name);
    AudioTimeLine line(16000);
    line.add(0, 160);
    line.add(10, 160);
    line.add(c.ms, 160);
    line.add(c.ms + 10, 160);
    EXPECT_EQ(640u, line.added());
    EXPECT_EQ(0u, line.stampAt(0));
    EXPECT_EQ(170u, line.stampAt(170));
    EXPECT_EQ(c.stamp, line.stampAt(320));
    EXPECT_EQ(c.stamp + 100, line.stampAt(420)) << "within the block";
    EXPECT_EQ(c.stamp + 160, line.stampAt(480)) << "the block after it follows on";
    EXPECT_EQ((c.stamp + 320) / 16, line.endMs());
  }
}

// A packet is found by the samples before it, across stretches; those it has passed are
// forgotten. A line without a rate places nothing.
TEST(AudioTimeLineTest, PacketsAreFoundAcrossStretches) {
  AudioTimeLine line(16000);
  EXPECT_EQ(0u, line.endMs()) << "no sound yet";
  EXPECT_EQ(0u, line.stampAt(0));
  for (uint64_t ms : {100, 1000, 2000}) line.add(ms, 160);
  EXPECT_EQ(2010u, line.endMs());
  EXPECT_EQ(1600u, line.stampAt(0));
  EXPECT_EQ(1700u, line.stampAt(100));
  EXPECT_EQ(16000u, line.stampAt(160));
  EXPECT_EQ(16100u, line.stampAt(260));
  EXPECT_EQ(32000u, line.stampAt(320));
  EXPECT_EQ(32159u, line.stampAt(479));

  AudioTimeLine none;
  EXPECT_EQ(0u, none.rate());
  none.add(1000, 160);
  EXPECT_EQ(0u, none.added());
  EXPECT_EQ(0u, none.endMs());
  EXPECT_EQ(0u, none.stampAt(0));
}

TEST(PlayerControllerTest, StateNamesAreTheLogNames) {
  const std::vector<std::pair<int32_t, std::string>> names = {
      {0, "none"}, {1, "init"}, {2, "opening"}, {3, "playing"}, {4, "pause"}};
  for (const auto& n : names) EXPECT_EQ(n.second, CJvk2Player::stateName(n.first));
}

}  // namespace
