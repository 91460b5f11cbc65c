// The player's place in a file, judged on what its receivers get. A seek (forward, back, to the
// start, repeated, right after a picture, from inside a receiver, at the play's end) hands on
// nothing of the place before it and goes on from the new place in order at the file's pace:
// also when the decode thread is caught converting a frame of the old place, which a test holds
// it at so that the old frame always arrives after the seek. The position stays within the
// file's stated length and within the media handed on when the decoder is slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFmpegPlayer.h"
#include "VinsorTestSupport.h"
#include "rtc_base/ref_count.h"

namespace {

using vinsortest::runFfmpeg;
using vinsortest::waitFor;
using Clock = std::chrono::steady_clock;

// A FFmpeg player whose decoding a test can hold or slow (at the frames the decode threads have
// converted, before they are queued), whose worker it can hold where it looks for the end of the
// play, and whose seeks its receivers can tell from what came before them.
class ProbePlayer : public FFmpegPlayer {
 public:
  explicit ProbePlayer(const std::string& name) : FFmpegPlayer(name) {
    set_converted_hook([this](bool video, const FrameHolder& f) { converted(video, f.time_ms); });
  }
  ~ProbePlayer() override {
    letGo();
    uninit();  // the threads call our hooks: they end before this part of the object goes
  }

  // setCurPosition, counted under the player's lock, which every hand-over holds: what a
  // receiver gets once the count has grown came after the seek returned.
  bool seek(int64_t ms) {
    rtc::CritScope lock(&this->lock());
    const bool sought = setCurPosition(ms);
    seeks_.fetch_add(1);
    return sought;
  }
  int seeks() const { return seeks_.load(); }

  // The next converted frame of the medium (the one at `at_ms`, when given) holds its decode
  // thread until letGo.
  void holdNext(bool video, int64_t at_ms = -1) {
    std::lock_guard<std::mutex> lock(lock_);
    hold_ = video ? kVideo : kAudio;
    hold_at_ = at_ms;
    held_ = -1;
  }
  // The time of the frame held; -1 when none came.
  int64_t waitHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ >= 0; });
    return held_;
  }
  // Lets the held decode thread or worker go on; nothing is held from here on.
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      hold_ = kNone;
      hold_end_ = false;
    }
    cv_.notify_all();
  }
  // Each picture converted takes this much longer: a slow decoder.
  void slowPictures(std::chrono::milliseconds extra) { slow_ms_.store(static_cast<int>(extra.count())); }
  // Pictures, or sound frames, converted so far (queued or not).
  int converted(bool video) const { return (video ? pictures_converted_ : sound_converted_).load(); }

  // The worker's next look at the end of the play that finds it there stops until letGo.
  void holdAtEnd() {
    std::lock_guard<std::mutex> lock(lock_);
    hold_end_ = true;
    held_end_ = false;
  }
  bool waitHeldAtEnd() {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return held_end_; });
  }

  // A receiver tells each picture or sound packet it got.
  void noteHandedOn() { handed_on_.fetch_add(1); }
  // Delivery steps that answered true although they handed nothing on to a receiver (which
  // makes the worker go round again at once instead of waiting).
  int emptyStepsTakenForDeliveries() const { return empty_true_steps_.load(); }

  bool deliver_due() override {
    // Only the worker delivers, and only the worker asks whether the sink is empty.
    in_delivery_ = true;
    const int before = handed_on_.load();
    const bool delivered = FFmpegPlayer::deliver_due();
    if (delivered && handed_on_.load() == before) empty_true_steps_.fetch_add(1);
    in_delivery_ = false;
    return delivered;
  }
  bool is_sink_empty() override {
    const bool empty = FFmpegPlayer::is_sink_empty();
    if (!empty || in_delivery_ || !is_read_eof()) return empty;
    std::unique_lock<std::mutex> lock(lock_);
    if (hold_end_ && !held_end_) {
      held_end_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_end_; });
    }
    return empty;
  }

 private:
  enum Medium { kNone, kAudio, kVideo };
  void converted(bool video, int64_t time_ms) {
    (video ? pictures_converted_ : sound_converted_).fetch_add(1);
    if (video && slow_ms_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms_.load()));
    std::unique_lock<std::mutex> lock(lock_);
    if (hold_ != (video ? kVideo : kAudio) || held_ >= 0 || (hold_at_ >= 0 && time_ms != hold_at_)) return;
    held_ = time_ms;
    cv_.notify_all();
    cv_.wait(lock, [this] { return hold_ == kNone; });
  }

  std::atomic<int> seeks_{0};
  std::atomic<int> handed_on_{0};
  std::atomic<int> empty_true_steps_{0};
  std::atomic<int> slow_ms_{0};
  std::atomic<int> pictures_converted_{0};
  std::atomic<int> sound_converted_{0};
  bool in_delivery_ = false;  // the worker's own
  std::mutex lock_;
  std::condition_variable cv_;
  Medium hold_ = kNone;    // guarded by lock_
  int64_t hold_at_ = -1;   // guarded by lock_
  int64_t held_ = -1;      // guarded by lock_
  bool hold_end_ = false;  // guarded by lock_
  bool held_end_ = false;  // guarded by lock_
};

// One picture or sound packet as a receiver got it: its time (ms for pictures, samples at its
// rate for sound), its length, when it came and how many seeks had returned by then.
struct Got {
  uint32_t ts;
  uint32_t length;
  uint32_t rate;
  Clock::time_point at;
  int seeks;
  std::string data;  // sound's bytes
};

// The pictures and sound a player hands on, and its end.
class Receiver {
 public:
  // Takes the player's output: decoded pictures (I420) or compressed ones (H.264 as it is in
  // the file), and sound as the player re-encodes it by default (16 kHz mono PCM).
  void attach(ProbePlayer* player, int video_codec) {
    player_ = player;
    static const uint8_t kApp[] = "place-test";
    player->getVideoDataListener()->setOutputCodec(video_codec);
    player->getVideoDataListener()->setOutputCb(
        kApp, [this](unsigned ts, const unsigned char*, unsigned len, unsigned, unsigned, int, bool, unsigned char,
                     const unsigned char*) {
          std::function<void(size_t)> hook;
          size_t count = 0;
          {
            std::lock_guard<std::mutex> lock(lock_);
            pictures_.push_back(Got{ts, len, 0, Clock::now(), player_->seeks(), std::string()});
            player_->noteHandedOn();
            count = pictures_.size();
            hook = on_picture_;
          }
          cv_.notify_all();
          if (hook) hook(count);
        });
    player->getAudioDataListener()->setOutputCb(
        kApp, [this](unsigned ts, const unsigned char* data, unsigned len, unsigned rate, unsigned,
                     const unsigned char*) {
          std::function<void(const Got&)> hook;
          const Got g{ts, len, rate, Clock::now(), player_->seeks(),
                      std::string(reinterpret_cast<const char*>(data), len)};
          {
            std::lock_guard<std::mutex> lock(lock_);
            sound_.push_back(g);
            player_->noteHandedOn();
            hook = on_sound_;
          }
          if (hook) hook(g);
        });
    player->setResultCb([this](void*, int, const std::string&) { ends_.fetch_add(1); });
  }
  // Called on the worker, inside the hand-over, after each picture with the count so far, and
  // after each sound packet with it.
  void onPicture(std::function<void(size_t count)> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    on_picture_ = std::move(hook);
  }
  void onSound(std::function<void(const Got&)> hook) {
    std::lock_guard<std::mutex> lock(lock_);
    on_sound_ = std::move(hook);
  }

  std::vector<Got> pictures(int after_seeks = 0) const { return since(pictures_, after_seeks); }
  std::vector<Got> sound(int after_seeks = 0) const { return since(sound_, after_seeks); }
  size_t pictureCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pictures_.size();
  }
  // Waits for the picture after the `seen` first ones; false when none came.
  bool waitPictureAfter(size_t seen) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pictures_.size() > seen; });
  }
  int ends() const { return ends_.load(); }

 private:
  std::vector<Got> since(const std::vector<Got>& all, int after_seeks) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Got> out;
    for (const Got& g : all)
      if (g.seeks >= after_seeks) out.push_back(g);
    return out;
  }

  ProbePlayer* player_ = nullptr;
  mutable std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Got> pictures_;                 // guarded by lock_
  std::vector<Got> sound_;                    // guarded by lock_
  std::function<void(size_t)> on_picture_;    // guarded by lock_
  std::function<void(const Got&)> on_sound_;  // guarded by lock_
  std::atomic<int> ends_{0};
};

// A started ProbePlayer, ended (its threads first) and released with the handle.
class PlayerHandle {
 public:
  explicit PlayerHandle(const std::string& name) : player_(new rtc::RefCountedObject<ProbePlayer>(name)) {
    player_->AddRef();
    player_->init();
  }
  ~PlayerHandle() {
    player_->letGo();
    player_->uninit();
    player_->Release();
  }
  PlayerHandle(const PlayerHandle&) = delete;
  PlayerHandle& operator=(const PlayerHandle&) = delete;
  ProbePlayer* operator->() const { return player_; }
  ProbePlayer* get() const { return player_; }

 private:
  rtc::RefCountedObject<ProbePlayer>* player_;
};

// Pictures 40 ms apart (25 a second).
constexpr uint32_t kPictureMs = 40;
// How much earlier than its time a picture or sound may come: the worker's wake-up, the rounding
// of the two clocks, and sound re-encoded in packets of 10 ms that leave together. What fell due
// at once behind a stalled picture comes earlier by the whole stall.
constexpr int64_t kEarlyMs = 100;

// Where a stretch of play started: the first item handed on, when it came and its media time.
struct Origin {
  Clock::time_point at;
  int64_t ms;
};
int64_t soundMs(const Got& g) { return static_cast<int64_t>(g.ts) * 1000 / g.rate; }
// The first of the pictures and sound after a seek (either may be empty, not both).
Origin originOf(const std::vector<Got>& pictures, const std::vector<Got>& sound) {
  if (!sound.empty() && (pictures.empty() || sound.front().at < pictures.front().at))
    return {sound.front().at, soundMs(sound.front())};
  return {pictures.front().at, static_cast<int64_t>(pictures.front().ts)};
}

// The first item in `items` (media time by ms_of) that came before its time, counted from the
// origin; told as a failure.
template <class MsOf>
void expectNoneEarly(const std::vector<Got>& items, const Origin& origin, MsOf ms_of, const char* what) {
  for (const Got& g : items) {
    const int64_t since = std::chrono::duration_cast<std::chrono::milliseconds>(g.at - origin.at).count();
    const int64_t due = ms_of(g) - origin.ms;
    if (since < due - kEarlyMs) {
      ADD_FAILURE() << what << " at " << ms_of(g) << " ms came " << (due - since)
                    << " ms before its time, counted from the first handed on after the seek (at " << origin.ms
                    << " ms)";
      return;
    }
  }
}

// The pictures after a seek: the first is the one at `first` ms, each next one the picture after
// it, and none comes before its time, counted from the first picture or, with sound, from what
// came first. The first picture out of order and the first too early are told.
void expectNewPlace(const std::vector<Got>& after, uint32_t first, size_t count, const Origin* origin = nullptr) {
  ASSERT_GE(after.size(), count) << "pictures after the seek";
  EXPECT_EQ(first, after.front().ts) << "the first picture after the seek";
  for (size_t i = 1; i < count; ++i) {
    const int64_t step = static_cast<int64_t>(after[i].ts) - static_cast<int64_t>(after[i - 1].ts);
    if (step != static_cast<int64_t>(kPictureMs)) {
      ADD_FAILURE() << "picture " << i << " after the seek is at " << after[i].ts << " ms, the one before it at "
                    << after[i - 1].ts << " ms";
      break;
    }
  }
  const std::vector<Got> judged(after.begin(), after.begin() + count);
  expectNoneEarly(judged, origin ? *origin : originOf(after, {}), [](const Got& g) { return int64_t{g.ts}; },
                  "the picture");
}

// The sound after a seek: from the packet of the file at (or, AAC frames being 23 ms, just
// before) the place sought, on in order, none of the place before and none before its time.
void expectNewSound(const std::vector<Got>& after, int64_t place, const Origin& origin) {
  ASSERT_FALSE(after.empty()) << "sound after the seek";
  EXPECT_NEAR(static_cast<double>(place), static_cast<double>(soundMs(after.front())), 30)
      << "the first sound after the seek is at " << soundMs(after.front()) << " ms";
  for (size_t i = 1; i < after.size(); ++i) {
    if (soundMs(after[i]) <= soundMs(after[i - 1]) || soundMs(after[i]) < place - 30) {
      ADD_FAILURE() << "sound packet " << i << " after the seek is at " << soundMs(after[i])
                    << " ms, the one before it at " << soundMs(after[i - 1]) << " ms";
      break;
    }
  }
  expectNoneEarly(after, origin, soundMs, "the sound");
}

class PlaceTest : public ::testing::Test {
 protected:
  // A file of `seconds` of 25 pictures a second (a key picture every second, no B frames), with
  // sound when asked for.
  std::string makeFile(const std::string& name, const std::string& size, int seconds, bool sound) {
    const std::string path = dir_.file(name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
    if (sound) {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-c:a",
                               "aac"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", path});
    runFfmpeg(args);
    return path;
  }
  testutil::TempDir dir_{"vinsor-place"};
};

// The decode thread is held between converting a frame of the old place and queueing it while
// the seek goes through, then let go: that frame (a picture, or a block of sound) is never
// handed on, and the new place starts with its own first picture and sound.
TEST_F(PlaceTest, AFrameOnItsWayDuringASeekIsNeverHandedOn) {
  const std::string path = makeFile("on-the-way.mp4", "320x240", 5, true);
  struct Case {
    const char* name;
    bool picture;
    uint32_t from;  // the picture the play reaches before the seek
    uint32_t to;
  };
  for (const Case c : {Case{"a picture, forward", true, 200, 3000}, Case{"a picture, back to the start", true, 1000, 0},
                       Case{"a sound block, forward", false, 200, 3000},
                       Case{"a sound block, back to the start", false, 1000, 0}}) {
    SCOPED_TRACE(c.name);
    Receiver got;
    PlayerHandle player("on-the-way");
    got.attach(player.get(), vexo::ovk::kI420);
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] {
      const auto pictures = got.pictures();
      return !pictures.empty() && pictures.back().ts >= c.from && !got.sound().empty();
    }));
    player->holdNext(c.picture);
    const int64_t held = player->waitHeld();
    ASSERT_GE(held, 0) << "the decode thread came to no frame";
    ASSERT_TRUE(player->seek(c.to));
    player->letGo();
    ASSERT_TRUE(waitFor([&] { return got.pictures(1).size() >= 25 && got.sound(1).size() >= 50; },
                        std::chrono::seconds(60)));
    player->stop();
    SCOPED_TRACE("the frame held was at " + std::to_string(held) + " ms");
    const Origin origin = originOf(got.pictures(1), got.sound(1));
    expectNewPlace(got.pictures(1), c.to, 25, &origin);
    expectNewSound(got.sound(1), c.to, origin);
  }
}

// The sound after a seek holds no sample of the place before it, nor of what the audio encoder
// held from there: each packet's samples are those of the file at the packet's stamp. The file's
// sound tells its place in every sample (16 kHz, each value the sample's number over 4), in
// blocks of 1001 samples, so that the encoder's 10 ms packets (160 samples) end within a block
// and it holds part of one at all but one seek in 160. Sought forward, back, and from inside the
// sound's receiver, which the encoder calls while it still has packets of the block to give out.
TEST_F(PlaceTest, TheSoundAfterASeekHoldsNoSampleOfThePlaceBefore) {
  std::string raw;
  for (int i = 0; i < 16000 * 5; ++i) {
    const int16_t v = static_cast<int16_t>(i / 4);
    raw.append(reinterpret_cast<const char*>(&v), sizeof(v));
  }
  const std::string raw_path = dir_.file("ramp.raw");
  ASSERT_TRUE(testutil::writeFile(raw_path, raw));
  const std::string path = dir_.file("ramp.mkv");
  runFfmpeg({"-f", "s16le", "-ar", "16000", "-ac", "1", "-i", raw_path, "-af", "asetnsamples=n=1001", "-c:a",
             "pcm_s16le", path});
  enum Kind { kForward, kBack, kFromTheReceiver };
  struct Case {
    const char* name;
    Kind kind;
    int64_t to;
  };
  for (const Case c : {Case{"forward", kForward, 3000}, Case{"back", kBack, 1000},
                       Case{"from inside the sound's receiver", kFromTheReceiver, 3000}}) {
    SCOPED_TRACE(c.name);
    Receiver got;
    PlayerHandle player("sound-samples");
    got.attach(player.get(), vexo::ovk::kI420);
    std::atomic<bool> sought{false};
    got.onSound([&](const Got& g) {
      if (c.kind == kFromTheReceiver && !sought.load() && soundMs(g) >= 500) {
        sought.store(true);
        EXPECT_TRUE(player->seek(c.to));
      }
    });
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return got.sound().size() >= 30; }));
    if (c.kind == kBack) {
      ASSERT_TRUE(player->seek(3000));
      ASSERT_TRUE(waitFor([&] { return got.sound(1).size() >= 10; }));
    }
    if (c.kind != kFromTheReceiver) {
      ASSERT_TRUE(player->seek(c.to));
    }
    const int seeks = c.kind == kBack ? 2 : 1;
    ASSERT_TRUE(waitFor([&] { return got.sound(seeks).size() >= 50; }));
    player->stop();
    const std::vector<Got> after = got.sound(seeks);
    expectNewSound(after, c.to, originOf({}, after));
    // The first sample that is not the file's at its place.
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(16000u, after[i].rate);
      std::vector<int16_t> pcm(after[i].data.size() / sizeof(int16_t));
      std::memcpy(pcm.data(), after[i].data.data(), pcm.size() * sizeof(int16_t));
      size_t k = 0;
      while (k < pcm.size() && pcm[k] == static_cast<int16_t>((after[i].ts + k) / 4)) ++k;
      if (k < pcm.size()) {
        ADD_FAILURE() << "packet " << i << " after the seek, stamped at sample " << after[i].ts
                      << ", holds at its sample " << k << " the file's sample " << pcm[k] * 4 << " (to 4)";
        break;
      }
    }
  }
}

// A receiver may stop the play from inside its callback, also while the audio encoder or the
// video re-encoder is in the middle of the call that reached it: nothing more of the play is
// handed on once the stop has returned, and the player plays again.
TEST_F(PlaceTest, AReceiverMayStopThePlayFromInsideItsCallback) {
  const std::string path = makeFile("stop-inside.mp4", "320x240", 3, true);
  for (const bool from_sound : {true, false}) {
    SCOPED_TRACE(from_sound ? "the receiver of re-encoded sound" : "the receiver of re-encoded pictures");
    Receiver got;
    PlayerHandle player("stop-inside");
    got.attach(player.get(), vexo::ovk::kH264);
    ASSERT_TRUE(player->getVideoDataListener()->setForceTranscode(true));
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    auto stopOnce = [&](int64_t ms) {
      if (stopped.load()) {
        after_stop.fetch_add(1);
      } else if (ms >= 500) {
        player->stop();
        stopped.store(true);
      }
    };
    got.onSound([&](const Got& g) {
      if (from_sound) stopOnce(soundMs(g));
    });
    got.onPicture([&](size_t) {
      if (!from_sound) stopOnce(got.pictures().back().ts);
    });
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }, std::chrono::seconds(60)));
    // The delivery step that called the receiver holds the player's lock until it ends.
    player->getPlayingInfo();
    EXPECT_EQ(0, after_stop.load()) << "handed on after the stop";
    EXPECT_EQ(CJvk2Player::kInit, player->state());
    got.onSound(nullptr);
    got.onPicture(nullptr);
    const size_t before = got.pictureCount();
    ASSERT_TRUE(player->play(path));
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= before + 5; }, std::chrono::seconds(60)))
        << "the player plays again";
    player->stop();
  }
}

// A decoder slow to give the first picture of a new place (a large key picture on a busy
// machine; here the decode thread is held at it for a second): the play's clock waits for it, and
// the pictures after it come at their own pace instead of all at once, at the start of a play and
// after a seek. Meanwhile the worker waits between its steps: none of them tells a delivery.
TEST_F(PlaceTest, TheClockWaitsForTheFirstPictureOfANewPlace) {
  const std::string path = makeFile("first-late.mp4", "320x240", 5, false);
  constexpr std::chrono::milliseconds kSlowFirst(1000);
  for (const bool seek : {false, true}) {
    SCOPED_TRACE(seek ? "after a seek" : "at the start");
    Receiver got;
    PlayerHandle player("first-late");
    got.attach(player.get(), vexo::ovk::kI420);
    const uint32_t first = seek ? 3000 : 0;
    player->holdNext(true, first);
    ASSERT_TRUE(player->play(path));
    if (seek) {
      player->letGo();
      ASSERT_TRUE(waitFor([&] { return got.pictureCount() >= 5; }));
      player->holdNext(true, first);
      ASSERT_TRUE(player->seek(first));
    }
    ASSERT_EQ(first, player->waitHeld());
    std::this_thread::sleep_for(kSlowFirst);
    player->letGo();
    const int seeks = seek ? 1 : 0;
    ASSERT_TRUE(waitFor([&] { return got.pictures(seeks).size() >= 25; }, std::chrono::seconds(60)));
    player->stop();
    expectNewPlace(got.pictures(seeks), first, 25);
    EXPECT_EQ(0, player->emptyStepsTakenForDeliveries());
  }
}

// Seeks of every kind, on a small and a large picture, decoded and handed on compressed, left to
// the machine's own timing: what comes after the seek is the new place alone, from its first
// picture, in order, none before its time.
TEST_F(PlaceTest, ASeekHandsOnTheNewPlaceAloneInOrderAtTheFilesPace) {
  enum Kind { kForward, kBack, kToTheStart, kRepeated, kRightAfterAPicture, kFromTheReceiver };
  struct Case {
    const char* name;
    Kind kind;
    uint32_t to;
  };
  const Case cases[] = {
      {"forward", kForward, 3000},
      {"back", kBack, 1000},
      {"back to the start from 1.3 s", kToTheStart, 0},
      {"twice in a row", kRepeated, 1000},
      {"right after a picture is handed on", kRightAfterAPicture, 2000},
      {"from inside the receiver of a picture", kFromTheReceiver, 2000},
  };
  for (const char* size : {"320x240", "1920x1080"}) {
    const std::string path = makeFile(std::string("seek-") + size + ".mp4", size, 5, false);
    for (const int codec : {int{vexo::ovk::kI420}, int{vexo::ovk::kH264}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(size) + (codec == vexo::ovk::kI420 ? " decoded, " : " compressed, ") + c.name);
        Receiver got;
        PlayerHandle player("seek-kinds");
        got.attach(player.get(), codec);
        if (c.kind == kFromTheReceiver) {
          got.onPicture([&](size_t count) {
            if (count == 6) {
              EXPECT_TRUE(player->seek(c.to));
            }
          });
        }
        ASSERT_TRUE(player->play(path));
        ASSERT_TRUE(waitFor([&] { return got.pictureCount() >= 5; }, std::chrono::seconds(60)));
        switch (c.kind) {
          case kForward:
            ASSERT_TRUE(player->seek(c.to));
            break;
          case kBack:
            ASSERT_TRUE(player->seek(3000));
            ASSERT_TRUE(waitFor([&] { return got.pictures(1).size() >= 5; }, std::chrono::seconds(60)));
            ASSERT_TRUE(player->seek(c.to));
            break;
          case kToTheStart:
            ASSERT_TRUE(waitFor([&] { return got.pictures().back().ts >= 1240; }, std::chrono::seconds(60)));
            ASSERT_TRUE(player->seek(c.to));
            break;
          case kRepeated:
            ASSERT_TRUE(player->seek(3000));
            ASSERT_TRUE(player->seek(c.to));
            break;
          case kRightAfterAPicture:
            ASSERT_TRUE(got.waitPictureAfter(got.pictureCount()));
            ASSERT_TRUE(player->seek(c.to));
            break;
          case kFromTheReceiver:
            break;
        }
        const int seeks = c.kind == kBack || c.kind == kRepeated ? 2 : 1;
        ASSERT_TRUE(waitFor([&] { return got.pictures(seeks).size() >= 25; }, std::chrono::seconds(60)));
        player->stop();
        EXPECT_EQ(seeks, player->seeks());
        expectNewPlace(got.pictures(seeks), c.to, 25);
      }
    }
  }
}

// A receiver that seeks from inside its callback and then takes its time (until the decode
// threads have converted a good part of the new place) ends the delivery step it was called
// from: the new place waits for its own time instead of being handed on at once by the old
// place's clock, and the step reports the place sought as its position. The receiver of a
// picture or of sound, with the pictures decoded or handed on compressed.
TEST_F(PlaceTest, AReceiverThatSeeksEndsTheHandOverItWasCalledFrom) {
  const std::string path = makeFile("receiver-seeks.mp4", "320x240", 3, true);
  struct Case {
    const char* name;
    bool from_sound;
    int video_codec;
  };
  for (const Case c : {Case{"a picture's receiver", false, vexo::ovk::kI420},
                       Case{"a sound packet's receiver", true, vexo::ovk::kI420},
                       Case{"a compressed picture's receiver", false, vexo::ovk::kH264}}) {
    SCOPED_TRACE(c.name);
    Receiver got;
    PlayerHandle player("receiver-seeks");
    got.attach(player.get(), c.video_codec);
    std::atomic<bool> sought{false};
    std::atomic<int> position_after{-1};
    player->setProgressCb([&](void*, int position) {
      int none = -1;
      if (player->seeks() > 0) position_after.compare_exchange_strong(none, position);
    });
    auto seekAndLinger = [&] {
      sought.store(true);
      // A quarter of a second and more of the new place: eight pictures, or for compressed
      // ones ten frames of the sound the reader reads between them (the reader stops at eight
      // pictures queued).
      const bool pictures = c.video_codec == vexo::ovk::kI420;
      const int converted = player->converted(pictures);
      EXPECT_TRUE(player->seek(0));
      EXPECT_TRUE(waitFor([&] { return player->converted(pictures) >= converted + (pictures ? 8 : 10); }));
    };
    got.onPicture([&](size_t) {
      if (!c.from_sound && !sought.load() && got.pictures().back().ts >= 1000) seekAndLinger();
    });
    got.onSound([&](const Got& g) {
      if (c.from_sound && !sought.load() && soundMs(g) >= 1000) seekAndLinger();
    });
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(waitFor([&] { return got.pictures(1).size() >= 25 && got.sound(1).size() >= 50; },
                        std::chrono::seconds(60)));
    player->stop();
    EXPECT_EQ(0, position_after.load()) << "the position the seek's step reports";
    const Origin origin = originOf(got.pictures(1), got.sound(1));
    expectNewPlace(got.pictures(1), 0, 25, &origin);
    expectNewSound(got.sound(1), 0, origin);
  }
}

// A seek that meets the worker's look at the end of the play (the file read to its end and all
// of it handed on; the worker is held right there) takes the play to its new place: the play
// neither ends there nor, when it loops, starts its next pass instead.
TEST_F(PlaceTest, ASeekThatMeetsTheEndOfThePlayGoesOnFromItsPlace) {
  const std::string path = makeFile("end.mp4", "320x240", 2, false);
  for (const int loops : {1, 2}) {
    SCOPED_TRACE(std::to_string(loops) + " pass(es)");
    Receiver got;
    PlayerHandle player("seek-at-end");
    got.attach(player.get(), vexo::ovk::kI420);
    ASSERT_TRUE(player->setConfigParam("play_loop", std::to_string(loops)));
    player->holdAtEnd();
    ASSERT_TRUE(player->play(path));
    ASSERT_TRUE(player->waitHeldAtEnd()) << "the worker never found the end";
    ASSERT_EQ(50u, got.pictures().size());
    ASSERT_TRUE(player->seek(1000));
    player->letGo();
    ASSERT_TRUE(waitFor([&] { return got.ends() > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(1, got.ends());
    const auto after = got.pictures(1);
    // The rest of the file from 1 s, then a whole pass more when looping (going on from 2 s on
    // the output time line, where the rest ended).
    ASSERT_EQ(25u + 50u * (loops - 1), after.size());
    expectNewPlace(after, 1000, 25);
    if (loops == 2) {
      EXPECT_EQ(2000u, after[25].ts) << "the next pass after the rest of the file";
    }
  }
}

// Once the worker tells the play's end, a seek is refused: it could no longer bring the play
// back, as the end is told and the source closed right after.
TEST_F(PlaceTest, ASeekOnceTheEndIsToldIsRefused) {
  const std::string path = makeFile("told.mp4", "320x240", 1, false);
  Receiver got;
  PlayerHandle player("seek-after-end");
  got.attach(player.get(), vexo::ovk::kI420);
  std::atomic<int> sought{-1};
  player->setResultCb([&](void*, int, const std::string&) { sought.store(player->seek(500) ? 1 : 0); });
  ASSERT_TRUE(player->play(path));
  ASSERT_TRUE(waitFor([&] { return sought.load() >= 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(0, sought.load()) << "the seek from the end's report";
  ASSERT_TRUE(waitFor([&] { return player->state() == CJvk2Player::kInit; }));
  EXPECT_EQ(25u, got.pictures().size());
}

// A file whose header states a shorter length than its media hold (an FLV whose stated duration
// says 1 s over 2 s of pictures) plays all of them, and its position stays within the stated
// length.
TEST_F(PlaceTest, ThePositionStaysWithinTheFilesStatedLength) {
  const std::string path = dir_.file("short-stated.flv");
  runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-bf", "0", path});
  std::string bytes = testutil::readFile(path);
  // onMetaData's "duration": an AMF number, its 8 bytes big-endian after its type byte (0).
  const size_t at = bytes.find("duration");
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ('\0', bytes[at + 8]);
  const double one_second = 1.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &one_second, sizeof(bits));
  for (int i = 0; i < 8; ++i) bytes[at + 9 + i] = static_cast<char>(bits >> (56 - 8 * i));
  ASSERT_TRUE(testutil::writeFile(path, bytes));
  Receiver got;
  PlayerHandle player("stated-length");
  got.attach(player.get(), vexo::ovk::kI420);
  std::mutex lock;
  std::vector<int> positions;  // guarded by lock
  player->setProgressCb([&](void*, int position) {
    std::lock_guard<std::mutex> l(lock);
    positions.push_back(position);
  });
  std::atomic<bool> ended{false};
  player->setResultCb([&](void*, int, const std::string&) { ended.store(true); });
  ASSERT_TRUE(player->play(path));
  EXPECT_EQ(1000, player->getPlayingInfo().duration) << "the length the file states";
  ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(50u, got.pictures().size()) << "every picture of the file";
  std::lock_guard<std::mutex> l(lock);
  ASSERT_FALSE(positions.empty());
  const auto beyond = std::find_if(positions.begin(), positions.end(), [](int p) { return p > 1000; });
  EXPECT_TRUE(beyond == positions.end()) << "a position of " << *beyond << " ms, beyond the file's stated length";
  EXPECT_EQ(1000, positions.back());
}

// A decoder too slow for the file's pace (each picture takes 80 ms more to convert, so 25
// pictures take 2 s) leaves the delivery behind the play's clock: the position and the progress
// reports stay with the pictures handed on.
TEST_F(PlaceTest, ThePositionWaitsForTheMediaOfASlowDecoder) {
  const std::string path = makeFile("slow-decoder.mp4", "320x240", 1, false);
  Receiver got;
  PlayerHandle player("slow-decoder");
  got.attach(player.get(), vexo::ovk::kI420);
  player->slowPictures(std::chrono::milliseconds(80));
  struct Report {
    int position;
    uint32_t handed_on_end;
  };
  std::mutex lock;
  std::vector<Report> reports;  // guarded by lock
  player->setProgressCb([&](void*, int position) {
    const auto pictures = got.pictures();
    std::lock_guard<std::mutex> l(lock);
    reports.push_back({position, pictures.empty() ? 0 : pictures.back().ts + kPictureMs});
  });
  std::atomic<bool> ended{false};
  player->setResultCb([&](void*, int, const std::string&) { ended.store(true); });
  ASSERT_TRUE(player->play(path));
  ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(25u, got.pictures().size());
  std::lock_guard<std::mutex> l(lock);
  ASSERT_FALSE(reports.empty());
  const auto ahead = std::find_if(reports.begin(), reports.end(),
                                  [](const Report& r) { return r.position > static_cast<int>(r.handed_on_end); });
  EXPECT_TRUE(ahead == reports.end()) << "a position of " << ahead->position << " ms, ahead of the pictures handed on ("
                                  << ahead->handed_on_end << " ms)";
}

}  // namespace
