// The simulated sound card: its answers, its thread names and the pace of its playout thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/mixer/audio_device_sim.h"
#include "mixer_test_util.h"

namespace {

// Gives the card a fixed playout format and notes the size of each frame it plays.
class FakeOutput : public OutputAudioInterface {
 public:
  FakeOutput(int rate, int channels, int frameMs) : rate_(rate), channels_(channels), frameMs_(frameMs) {}
  bool getPlayoutFormat(int& rate, int& channels, int& frameMs) override {
    rate = rate_;
    channels = channels_;
    frameMs = frameMs_;
    return true;
  }
  // frameBytes has no lock, so tests read it once advance() has returned or playout has stopped.
  void onPlayoutFrame(int, int, const void*, size_t bytes) override { frameBytes.push_back(bytes); }
  std::vector<size_t> frameBytes;

 private:
  int rate_, channels_, frameMs_;
};

// Counts the engine's pulls and stamps each block with its number.
class CountingTransport : public webrtc::AudioTransport {
 public:
  int32_t NeedMorePlayData(size_t n, size_t, size_t channels, uint32_t, void* out, size_t& got) override {
    // Counting before filling stamps the first block with 1, so played blocks are not mistaken for
    // silence.
    ++pulls;
    int16_t* s = static_cast<int16_t*>(out);
    for (size_t i = 0; i < n * channels; ++i) s[i] = static_cast<int16_t>(pulls);
    // The count reported back is per channel, although n * channels values were written.
    got = n;
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void* data, size_t n, size_t, size_t channels, uint32_t) override {
    ++records;
    const int16_t* s = static_cast<const int16_t*>(data);
    for (size_t i = 0; i < n * channels; ++i)
      if (s[i] != 0) ++loudSamples;
    // Samples are counted per channel, whereas loudSamples counts non-zero values over all
    // channels.
    recordedSamples += static_cast<int>(n);
    return 0;
  }
  // The counters are atomic because the card's threads write them while the test's thread reads
  // them.
  std::atomic<int> pulls{0};
  std::atomic<int> records{0}, recordedSamples{0}, loudSamples{0};
};

// Joins card, output and transport. The module holds pointers to output and transport and is
// declared last, so it is destroyed before them.
struct SimRig {
  explicit SimRig(int frameMs) : output(16000, 1, frameMs) {
    module = vexo::AudioDeviceModuleSim::Create(0, &output);
    module->RegisterAudioCallback(&transport);
  }
  // Stops the playout before any member goes, so no frame is pulled from a transport or given to
  // an output that is being destroyed.
  ~SimRig() { module->StopPlayout(); }
  vexo::TbAudioDeviceSim* device() { return static_cast<vexo::TbAudioDeviceSim*>(module->device()); }
  FakeOutput output;
  CountingTransport transport;
  rtc::scoped_refptr<webrtc::AudioDeviceModuleImpl> module;
};

}  // namespace

TEST(AudioDeviceSim, AnswersAsADummyDevice) {
  FakeOutput out(16000, 1, 10);
  vexo::TbAudioDeviceSim dev(&out);
  char name[webrtc::kAdmMaxDeviceNameSize], guid[webrtc::kAdmMaxGuidSize];
  EXPECT_EQ(dev.PlayoutDeviceName(1, name, guid), -1);
  EXPECT_EQ(dev.RecordingDeviceName(1, name, guid), -1);
  // Index 0 is the one device there is; index 1 is refused above for both directions.
  ASSERT_EQ(dev.PlayoutDeviceName(0, name, guid), 0);
  EXPECT_STREQ(name, "dummy_device");
  EXPECT_STREQ(guid, "dummy_device_unique_id");
  EXPECT_EQ(dev.SetPlayoutDevice(0), 0);
  EXPECT_EQ(dev.SetPlayoutDevice(1), -1);
  bool available = false;
  EXPECT_EQ(dev.PlayoutIsAvailable(available), 0);
  EXPECT_TRUE(available);
  EXPECT_EQ(dev.ActiveAudioLayer(), -1);
  EXPECT_EQ(dev.InitSpeaker(), -1);
  // The odd starting value shows that a failed call leaves the caller's variable alone.
  uint32_t volume = 7;
  EXPECT_EQ(dev.SpeakerVolume(volume), -1);
  EXPECT_EQ(volume, 7u);
}

TEST(AudioDeviceSim, SpeakerLoopbackIsUnsupported) {
  SimRig rig(10);
  // It starts as true so that the false below must have been written by the call, even though that
  // call fails.
  bool available = true;
  EXPECT_EQ(rig.module->SpeakerLoopbackIsAvailable(available), -1);
  EXPECT_FALSE(available);
  EXPECT_EQ(rig.module->InitSpeakerLoopback(), -1);
  EXPECT_FALSE(rig.module->SpeakerLoopbackIsInitialized());
  EXPECT_EQ(rig.module->StartSpeakerLoopback(), -1);
  EXPECT_EQ(rig.module->StopSpeakerLoopback(), -1);
  EXPECT_FALSE(rig.module->SpeakerLoopbackIsRunning());
  EXPECT_FALSE(rig.module->EnableSpeakerLoopback(true, true));
}

TEST(AudioDeviceSim, ThirtyMsFramesPullThreeBlocksPerWake) {
  // The clock has to be installed before the rig, because it applies to devices made while it
  // lives. Being declared first, it is also destroyed after the rig.
  mixertest::ScopedSteppedClock stepped;
  SimRig rig(30);
  ASSERT_EQ(rig.module->InitPlayout(), 0);
  ASSERT_EQ(rig.module->StartPlayout(), 0);
  ASSERT_TRUE(stepped.clock().advance(0));  // the first frame is due at once
  EXPECT_EQ(rig.transport.pulls.load(), 3);
  ASSERT_TRUE(stepped.clock().advance(20));
  EXPECT_EQ(rig.transport.pulls.load(), 3);  // not yet due
  ASSERT_TRUE(stepped.clock().advance(10));
  EXPECT_EQ(rig.transport.pulls.load(), 6);
  ASSERT_EQ(rig.output.frameBytes.size(), 2u);
  // Three blocks of 160 mono samples with two bytes each reach the output as a single frame of 960
  // bytes.
  EXPECT_EQ(rig.output.frameBytes[0], 3u * 160 * 2);
}

TEST(AudioDeviceSim, CatchesUpAfterAStall) {
  mixertest::ScopedSteppedClock stepped;
  SimRig rig(10);
  rig.module->InitPlayout();
  ASSERT_EQ(rig.module->StartPlayout(), 0);
  ASSERT_TRUE(stepped.clock().advance(0));
  EXPECT_EQ(rig.device()->framesPlayed(), 1u);
  ASSERT_TRUE(stepped.clock().advance(50));  // five frames missed: pulled back to back
  EXPECT_EQ(rig.device()->framesPlayed(), 6u);
  // The schedule is not shifted by the stall: the next frame is due 10 ms after the last one
  // caught up, so half of that brings none.
  ASSERT_TRUE(stepped.clock().advance(5));
  EXPECT_EQ(rig.device()->framesPlayed(), 6u);
}

TEST(AudioDeviceSim, PlayoutThreadsAreNumbered) {
  mixertest::ScopedSteppedClock stepped;
  SimRig rig(10);
  rig.module->InitPlayout();
  ASSERT_EQ(rig.module->StartPlayout(), 0);
  const std::string first = rig.device()->playThreadName();
  ASSERT_EQ(rig.module->StopPlayout(), 0);
  ASSERT_EQ(rig.module->StartPlayout(), 0);
  const std::string second = rig.device()->playThreadName();
  ASSERT_EQ(first.rfind("zorvAudioPlay", 0), 0u);
  // The prefix is 13 characters long, and the rest of the name is the number.
  const int n = std::stoi(first.substr(13));
  EXPECT_GE(n, 1);
  // Restarting playout on the same device makes a new thread with the next number. The first
  // number need only be at least 1, so the test does not depend on how many threads ran before.
  EXPECT_EQ(second, "zorvAudioPlay" + std::to_string(n + 1));
}

// The card's microphone gives a block of silence every 10 ms while recording, so an engine
// that sends has its pace; nothing comes once recording stopped.
TEST(AudioDeviceSim, RecordingDeliversSilenceEveryTenMs) {
  mixertest::ScopedSteppedClock stepped;
  SimRig rig(10);
  ASSERT_EQ(rig.module->InitRecording(), 0);
  ASSERT_EQ(rig.module->StartRecording(), 0);
  ASSERT_TRUE(stepped.clock().advance(0));  // the first block is due at once
  EXPECT_EQ(rig.transport.records.load(), 1);
  ASSERT_TRUE(stepped.clock().advance(5));
  EXPECT_EQ(rig.transport.records.load(), 1);  // not yet due
  ASSERT_TRUE(stepped.clock().advance(5));
  EXPECT_EQ(rig.transport.records.load(), 2);
  // Three separate steps of 10 ms bring one block each, from 2 to 5.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stepped.clock().advance(10));
  EXPECT_EQ(rig.transport.records.load(), 5);
  EXPECT_GT(rig.transport.recordedSamples.load(), 0);
  EXPECT_EQ(rig.transport.loudSamples.load(), 0);
  ASSERT_EQ(rig.module->StopRecording(), 0);
  // Time moves on by a full block after the stop, enough for another delivery if the recording
  // still ran.
  ASSERT_TRUE(stepped.clock().advance(10));
  EXPECT_EQ(rig.transport.records.load(), 5);
}

// The engine mixes whole 10 ms blocks: a frame duration is taken down to whole tens of
// milliseconds (at least 10), so the card's pace and the blocks it pulls agree.
TEST(AudioDeviceSim, FramesAreWholeTensOfMilliseconds) {
  const struct {
    int frameMs;
    int blocksPerFrame;
  } cases[] = {{25, 2}, {5, 1}, {64, 6}};
  // 25 ms comes down to 20 and 64 to 60, while 5 is raised to the minimum of 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameMs) + " ms frames");
    mixertest::ScopedSteppedClock stepped;
    SimRig rig(c.frameMs);
    ASSERT_EQ(rig.module->InitPlayout(), 0);
    ASSERT_EQ(rig.module->StartPlayout(), 0);
    ASSERT_TRUE(stepped.clock().advance(0));
    EXPECT_EQ(rig.transport.pulls.load(), c.blocksPerFrame);
    // Advancing by the rounded duration is enough for the second frame: 20 ms for the 25 ms case,
    // not 25.
    ASSERT_TRUE(stepped.clock().advance(c.blocksPerFrame * 10));
    EXPECT_EQ(rig.transport.pulls.load(), 2 * c.blocksPerFrame);
    ASSERT_EQ(rig.module->StopPlayout(), 0);
    ASSERT_EQ(rig.output.frameBytes.size(), 2u);
    EXPECT_EQ(rig.output.frameBytes[0], static_cast<size_t>(c.blocksPerFrame) * 160 * 2);
  }
}

// Formats the engine cannot mix (a rate that is no whole number of samples in 10 ms, other than
// one or two channels) refuse playout; a running playout keeps its format.
TEST(AudioDeviceSim, PlayoutFormatsTheEngineCannotMixAreRefused) {
  const struct {
    int rate, channels;
    int32_t result;
  } cases[] = {{22050, 1, -1}, {16000, 3, -1}, {16000, 0, -1}, {0, 1, -1}, {44100, 2, 0}, {8000, 1, 0}};
  // 22050 Hz would give 220.5 samples in 10 ms and is refused; 44100 Hz gives 441 and is accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    FakeOutput out(c.rate, c.channels, 10);
    vexo::TbAudioDeviceSim dev(&out);
    EXPECT_EQ(dev.InitPlayout(), c.result);
  }
  mixertest::ScopedSteppedClock stepped;
  SimRig rig(10);
  ASSERT_EQ(rig.module->InitPlayout(), 0);
  ASSERT_EQ(rig.module->StartPlayout(), 0);
  ASSERT_TRUE(stepped.clock().advance(0));
  // The assignment changes the format behind the same pointer the card holds, and also empties
  // frameBytes. The playout thread is asleep at this point, as the advance above waited for it.
  rig.output = FakeOutput(48000, 2, 30);
  // InitPlayout succeeds during playout without taking up the new format.
  EXPECT_EQ(rig.module->InitPlayout(), 0);
  ASSERT_TRUE(stepped.clock().advance(10));
  EXPECT_EQ(rig.transport.pulls.load(), 2);
  ASSERT_EQ(rig.output.frameBytes.size(), 1u);
  // One block of 160 mono samples, as before; 48 kHz stereo in 30 ms frames would have given 5760
  // bytes.
  EXPECT_EQ(rig.output.frameBytes[0], 160u * 2);
}
