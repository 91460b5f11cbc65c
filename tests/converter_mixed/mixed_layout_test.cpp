// The mixed converter's settings, plain functions and layout rules, driven directly (no full
// conversion): what reaches the merger, the player set and the converter's own state.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "../converter/conv_test_recordings.h"
#include "IKpxFile.h"
#include "kpx2player.h"
#include "kpx_player_api.h"
#include "meeting_recording.h"
#include "comm/comm_log.h"
#include "player_set.h"
#include "video_source.h"
#include "yuv_mixer_generic.h"

namespace {

CKpx2Player* open(const std::string& path) {
  return static_cast<CKpx2Player*>(IKpx2Player::create(path, false));
}

// A converter over a short recording of one H.264 video (null when it cannot be made).
CKpx2Player* openSole(const testutil::TempDir& dir) {
  auto rec = convtest::writeRecording(dir, "one", 160, 120, 5, false);
  return rec.videoItems > 0 ? open(rec.path) : nullptr;
}

// A recording without media: its metadata and one view size.
std::string metadataRecording(const testutil::TempDir& dir, const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& meta) {
  IKpxWriter* w = IKpxWriter::create(dir.file(name), false);
  if (!w) return std::string();
  for (const auto& m : meta) w->addMetaData(m.first, m.second);
  w->addUiLayout("mergeview", IKpxFile::mergeview2string(320, 240));
  IKpxWriter::destroy(w);
  return dir.file(name + ".kpx");
}

// A live recording that gets no data (a transfer over it waits for more) and a converter
// over it.
struct Live {
  explicit Live(const std::string& name) {
    writer = IKpxWriter::create(name, true);
    if (!writer) return;
    writer->setMediaFormat(kKpxMediaVideo, 1);
    c = static_cast<CKpx2Player*>(IKpx2Player::create(name, true));
  }
  ~Live() {
    if (c) IKpxTransfer::destroy(c);
    if (writer) IKpxWriter::destroy(writer);
  }
  IKpxWriter* writer = nullptr;
  CKpx2Player* c = nullptr;
};

TEST(PlainFunctions, NullHandleDoesNothing) {
  IKpx2Player* none = nullptr;
  for (IKpx2Player** h : {&none, static_cast<IKpx2Player**>(nullptr)}) {
    kpx_player_cancel(h);
    kpx_player_setUserData(h, &none);
    EXPECT_FALSE(kpx_player_isTransferring(h));
    EXPECT_FALSE(kpx_player_setOutputFile(h, "x.mp4", false));
    EXPECT_FALSE(kpx_player_setOutputRtmp(h, "rtmp://127.0.0.1/live/x"));
    EXPECT_FALSE(kpx_player_setOutputRawf(h, "x", true));
    EXPECT_FALSE(kpx_player_setVideoCrop(h, true));
    EXPECT_FALSE(kpx_player_setTimestamp(h, true));
    EXPECT_FALSE(kpx_player_setMixSoleVideo(h, true));
    EXPECT_FALSE(kpx_player_setScaleScreenv(h, true));
    EXPECT_FALSE(kpx_player_setScreenAsMain(h, false));
    EXPECT_FALSE(kpx_player_setViewsBgImage(h, "a.png"));
    EXPECT_FALSE(kpx_player_setVideoBgImage(h, "a.png"));
    EXPECT_FALSE(kpx_player_setVideoBitrate(h, 500000));
    EXPECT_FALSE(kpx_player_setCodecThreadNum(h, 2));
    EXPECT_FALSE(kpx_player_setVideoKeyframeSpan(h, 3000));
    EXPECT_FALSE(kpx_player_setViewsBgColor(h, 0x102030ff));
    EXPECT_FALSE(kpx_player_setOutputVCodec(h, 1));
    vexo::ovk::AudioCodecInst aac = CKpx2Player::aacAloneCodec();
    EXPECT_FALSE(kpx_player_setOutputACodec(h, &aac));
    EXPECT_FALSE(kpx_player_setMostCompatibility(h, true));
    EXPECT_FALSE(kpx_player_setVideoCombinedData(h, false));
    EXPECT_FALSE(kpx_player_setAudioAloneOutput(h, true));
    EXPECT_FALSE(kpx_player_addOutput(h, "x.mp4", 0, 2));
    EXPECT_FALSE(kpx_player_removeOutput(h, 0, 2));
    EXPECT_FALSE(kpx_player_transfer(h, nullptr, 100));
    kpx_player_destroy(h);
  }
  EXPECT_EQ(none, nullptr);
}

TEST(PlainFunctions, MissingRecordingGivesNoHandle) {
  testutil::TempDir dir("mixmissing");
  EXPECT_EQ(kpx_player_create(dir.file("none.kpx").c_str(), false), nullptr);
}

TEST(PlainFunctions, ForwardToTheConverter) {
  testutil::TempDir dir("mixfwd");
  auto rec = convtest::writeRecording(dir, "one", 160, 120, 5, false);
  ASSERT_GT(rec.videoItems, 0);
  IKpx2Player* h = kpx_player_create(rec.path.c_str(), false);
  ASSERT_NE(h, nullptr);
  IKpx2Player* const original = h;
  auto* c = static_cast<CKpx2Player*>(h);
  EXPECT_FALSE(kpx_player_setOutputVCodec(&h, 99)) << "no such codec";
  EXPECT_FALSE(kpx_player_setOutputVCodec(&h, -1)) << "no such codec";
  EXPECT_EQ(c->outputVCodec(), vexo::ovk::kH264);
  EXPECT_TRUE(kpx_player_setOutputVCodec(&h, vexo::ovk::kVp8));
  EXPECT_EQ(c->outputVCodec(), vexo::ovk::kVp8);
  EXPECT_TRUE(kpx_player_setOutputVCodec(&h, vexo::ovk::kH264));
  EXPECT_TRUE(kpx_player_setVideoKeyframeSpan(&h, 3000));
  EXPECT_EQ(c->keyframeSpan(), 3000);
  EXPECT_TRUE(kpx_player_setViewsBgImage(&h, "back.png"));
  EXPECT_EQ(c->viewsBgImage(), "back.png");
  // A colour clears the picture behind the view and a picture clears the colour.
  EXPECT_TRUE(kpx_player_setViewsBgColor(&h, 0x204060ff));
  EXPECT_EQ(c->viewsBgColor(), 0x204060ffu);
  EXPECT_EQ(c->viewsBgImage(), "");
  EXPECT_TRUE(kpx_player_setViewsBgImage(&h, "again.png"));
  EXPECT_EQ(c->viewsBgColor(), 0u);
  // The output's audio description reaches the player set, and that is reported as done.
  vexo::ovk::AudioCodecInst aac = CKpx2Player::aacAloneCodec();
  aac.plfreq = 48000;
  EXPECT_TRUE(kpx_player_setOutputACodec(&h, &aac));
  EXPECT_EQ(c->mixedSet()->audioCodec().plfreq, 48000);
  // With a main output open, the audio-only companion is added under the same name.
  ASSERT_TRUE(kpx_player_addOutput(&h, dir.file("out.kpx").c_str(), kOutputRecorder, kOutputAudioVideo));
  std::string name;
  ASSERT_TRUE(c->mixedSet()->getOutputName(kOutputRecorder, name));
  EXPECT_EQ(name, dir.file("out")) << "a .kpx ending is cut";
  EXPECT_TRUE(kpx_player_setAudioAloneOutput(&h, true));
  EXPECT_TRUE(c->isAudioAlone());
  EXPECT_TRUE(kpx_player_removeOutput(&h, kOutputRecorder, kOutputAudio)) << "the companion exists";
  EXPECT_FALSE(kpx_player_removeOutput(&h, kOutputRecorder, kOutputAudio));
  kpx_player_destroy(&h);
  EXPECT_EQ(h, original) << "destroy leaves the caller's variable alone";
}

TEST(MixedSettings, RtmpOutputMixesTheSoleVideo) {
  testutil::TempDir dir("mixrtmp");
  auto rec = convtest::writeRecording(dir, "one", 160, 120, 5, false);
  ASSERT_GT(rec.videoItems, 0);
  struct Case {
    int spanBefore;  // 0: not set
    int spanAfter;
  };
  for (const Case& k : {Case{0, 2000}, Case{4000, 4000}}) {
    CKpx2Player* c = open(rec.path);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->hasMerger()) << "a sole H.264 video passes through";
    if (k.spanBefore) c->setVideoKeyframeSpan(k.spanBefore);
    EXPECT_FALSE(c->setOutputRtmp("")) << "no address to send to";
    EXPECT_FALSE(c->hasMerger()) << "a refused address leaves the sole video passing through";
    c->setOutputRtmp("rtmp://127.0.0.1:1/live/x");
    EXPECT_TRUE(c->hasMerger());
    EXPECT_EQ(c->outputVCodec(), vexo::ovk::kH264);
    EXPECT_EQ(c->keyframeSpan(), k.spanAfter);
    IKpxTransfer::destroy(c);
  }
}

TEST(MixedSettings, SettingsRefusedWhileTransferring) {
  // A live recording that gets no data keeps its read loop waiting, so the transfer is
  // certainly still on when the settings are tried.
  Live live("mixed_settings_refused_test.kpx");
  CKpx2Player* c = live.c;
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->setScreenAsMain(false)) << "allowed before the transfer";
  EXPECT_TRUE(c->setScreenAsMain(true));
  ASSERT_TRUE(c->transfer(nullptr, 100));
  ASSERT_TRUE(c->isTransferring());
  EXPECT_FALSE(c->setScaleScreenv(true));
  EXPECT_FALSE(c->setScreenAsMain(false));
  EXPECT_TRUE(c->setScreenAsMain(true)) << "the value it has is no change";
  EXPECT_FALSE(c->forgetLayoutEvents());
}

// Sizes from the recording's metadata are used only when a picture of them can be made.
TEST(MixedSettings, ScreenSizeFromRecordingIsRangeChecked) {
  testutil::TempDir dir("mixscrn");
  struct Case {
    const char* w;
    const char* h;
    uint16_t wantW, wantH;
  };
  const Case cases[] = {{"1920", "1080", 1920, 1080}, {"65535", "65535", 0, 0}, {"5000", "100", 0, 0},
                        {"800", "8", 0, 0},           {"99999999", "720", 0, 0}, {"1280", "x", 0, 0}};
  int i = 0;
  for (const Case& k : cases) {
    const std::string path =
        metadataRecording(dir, "scrn" + std::to_string(i++), {{"scrnwidth", k.w}, {"scrnheight", k.h}});
    ASSERT_FALSE(path.empty());
    CKpx2Player* c = open(path);
    ASSERT_NE(c, nullptr) << path;
    EXPECT_TRUE(c->setScaleScreenv(true));
    EXPECT_EQ(c->viewWidth(), k.wantW) << k.w << "x" << k.h;
    EXPECT_EQ(c->viewHeight(), k.wantH) << k.w << "x" << k.h;
    IKpxTransfer::destroy(c);
  }
}

// A meeting of two, so the merger exists from the start; the layout events are given directly.
class MeetingLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    recordings::MeetingOptions o;
    o.participants = 2;
    o.durationMs = 500;
    o.width = 160;
    o.height = 90;
    rec_ = recordings::writeMeetingRecording(dir_.file("meet"), o);
    ASSERT_TRUE(rec_.ok) << rec_.error;
    c_ = open(rec_.path);
    ASSERT_NE(c_, nullptr);
    ASSERT_TRUE(c_->hasMerger());
  }
  void TearDown() override { IKpxTransfer::destroy(c_); }
  void event(const std::string& type, const std::string& value) { c_->uiLayoutEvent(type, value, 0); }
  // What the stream's first RTP packet does: its source is made and it joins the merger.
  void firstPacket(const std::string& mid) {
    auto* item = c_->findVideoItem(mid);
    ASSERT_NE(item, nullptr) << mid;
    c_->createVideoSource(item, vexo::ovk::kH264);
  }
  std::string idOf(const std::string& mid) {
    auto* item = c_->findVideoItem(mid);
    return item ? item->idText() : "none:" + mid;
  }
  void expectAt(const std::string& mid, float x, float y, float w, float h) {
    float px = -1, py = -1, pw = -1, ph = -1;
    ASSERT_TRUE(c_->placement(idOf(mid), px, py, pw, ph)) << mid;
    EXPECT_NEAR(px, x, 1e-4) << mid;
    EXPECT_NEAR(py, y, 1e-4) << mid;
    EXPECT_NEAR(pw, w, 1e-4) << mid;
    EXPECT_NEAR(ph, h, 1e-4) << mid;
  }

  testutil::TempDir dir_{"mixlayout"};
  recordings::MeetingRecording rec_;
  CKpx2Player* c_ = nullptr;
};

TEST_F(MeetingLayout, OversizedViewIsNotTaken) {
  event("mergeview", IKpxFile::mergeview2string(640, 360));
  EXPECT_EQ(c_->viewWidth(), 640);
  EXPECT_EQ(c_->viewHeight(), 360);
  event("mergeview", IKpxFile::mergeview2string(60000, 40000));
  EXPECT_EQ(c_->viewWidth(), 640);
  EXPECT_EQ(c_->viewHeight(), 360);
  event("mergeview", IKpxFile::mergeview2string(8, 8));
  EXPECT_EQ(c_->viewWidth(), 640);
  // A smaller view than the current one leaves it as it is.
  event("mergeview", IKpxFile::mergeview2string(320, 180));
  EXPECT_EQ(c_->viewWidth(), 640);
  EXPECT_EQ(c_->viewHeight(), 360);
}

TEST_F(MeetingLayout, ScreenBecomesMainWithThumbnailsBeside) {
  // Seven cameras and a screen, each in its own place of a 4 x 2 grid.
  std::vector<std::string> mids;
  for (int i = 0; i < 7; ++i) mids.push_back("cam" + std::to_string(i));
  for (int i = 0; i < 7; ++i)
    event("video-add", IKpxFile::videoadd2string(mids[i], uint16_t(i), 0.25f * (i % 4), 0.5f * (i / 4), 0.25f, 0.5f));
  event("video-add", IKpxFile::videoadd2string("screen", 9, 0.75f, 0.5f, 0.25f, 0.5f));
  for (const auto& m : mids) firstPacket(m);
  firstPacket("screen");
  expectAt("cam5", 0.25f, 0.5f, 0.25f, 0.5f);

  event("video-type", IKpxFile::videotype2string("screen", 1));
  EXPECT_TRUE(c_->screenMode());
  ASSERT_NE(c_->merger()->getMixer(), nullptr);
  EXPECT_EQ(c_->merger()->getMixer()->getMainVideo(), idOf("screen"));
  // The cameras in list order fill the column of five thumbnails; the others keep their
  // grid places.
  const std::vector<std::string>& order = mids;
  for (size_t slot = 0; slot < 5; ++slot) expectAt(order[slot], 0.8f, 0.2f * slot, 0.2f, 0.2f);
  expectAt("cam5", 0.25f, 0.5f, 0.25f, 0.5f);
  expectAt("cam6", 0.5f, 0.5f, 0.25f, 0.5f);

  // Removing a thumbnail frees its slot for the next video in the list.
  event("video-rmv", IKpxFile::videormv2string(order[1]));
  for (size_t slot = 0; slot < 5; ++slot) {
    const size_t at = slot == 0 ? 0 : slot + 1;
    expectAt(order[at], 0.8f, 0.2f * slot, 0.2f, 0.2f);
  }

  // Removing the screen restores every remaining video's own place.
  event("video-rmv", IKpxFile::videormv2string("screen"));
  EXPECT_FALSE(c_->screenMode());
  for (int i = 0; i < 7; ++i)
    if (mids[i] != order[1]) expectAt(mids[i], 0.25f * (i % 4), 0.5f * (i / 4), 0.25f, 0.5f);
  float x, y, w, h;
  EXPECT_FALSE(c_->placement(idOf(order[1]), x, y, w, h)) << "a removed video is out of the picture";
}

// A video removed and added again before the next media item keeps its merger input (its
// decoder and its picture) and its source; one removed alone leaves the merger when the next
// item is read, and its frames stop at once.
TEST_F(MeetingLayout, VideoRemovedAndAddedAgainAtOneMomentKeepsItsDecoder) {
  const std::string a = rec_.participants[0].videoMid, b = rec_.participants[1].videoMid;
  for (const std::string& mid : {a, b}) {
    event("video-add", IKpxFile::videoadd2string(mid, 0, 0, 0, 0.5f, 1));
    firstPacket(mid);
  }
  const std::shared_ptr<void> inputA = c_->findVideoItem(a)->first;
  const std::shared_ptr<VideoSource> sourceA = c_->findVideoItem(a)->second;
  ASSERT_NE(inputA, nullptr);
  event("video-rmv", IKpxFile::videormv2string(a));
  EXPECT_FALSE(c_->findVideoItem(a)->enabled) << "its frames stop with the removal";
  event("video-add", IKpxFile::videoadd2string(a, 0, 0.5f, 0, 0.5f, 1));
  c_->onItemOnLine(100, kKpxMediaAudio);
  EXPECT_TRUE(c_->findVideoItem(a)->enabled);
  EXPECT_EQ(c_->findVideoItem(a)->first, inputA) << "the decoder was made anew";
  EXPECT_EQ(c_->findVideoItem(a)->second, sourceA) << "the source was made anew";
  expectAt(a, 0.5f, 0, 0.5f, 1);

  event("video-rmv", IKpxFile::videormv2string(b));
  EXPECT_FALSE(c_->findVideoItem(b)->enabled);
  c_->onItemOnLine(120, kKpxMediaVideo);
  float x, y, w, h;
  EXPECT_FALSE(c_->placement(idOf(b), x, y, w, h)) << "a video removed alone is out of the picture";
  EXPECT_EQ(c_->findVideoItem(b)->first, nullptr);
  EXPECT_EQ(c_->findVideoItem(b)->second, nullptr);
  // Added again after media went by, it starts anew.
  event("video-add", IKpxFile::videoadd2string(b, 0, 0, 0, 0.5f, 1));
  EXPECT_TRUE(c_->findVideoItem(b)->enabled);
}

// A "video-add" that places a video again with only a label text keeps the label's colour: the
// channels its description does not give stay as an earlier one set them.
TEST_F(MeetingLayout, AVideoAddedAgainWithoutAColourKeepsItsLabelsColour) {
  const std::string mid = rec_.participants[0].videoMid;
  event("video-add", IKpxFile::videoadd2string(mid, 0, 0, 0, 0.5f, 1,
                                               R"({"osd":"Alice","font_color":{"r":255,"g":0,"b":0}})"));
  firstPacket(mid);
  event("video-add", IKpxFile::videoadd2string(mid, 0, 0.5f, 0, 0.5f, 1, R"({"osd":"Alice B."})"));
  const auto* item = c_->findVideoItem(mid);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->osdText, "Alice B.");
  EXPECT_EQ(item->osdRed, 255);
  EXPECT_EQ(item->osdGreen, 0) << "the label turned white";
  EXPECT_EQ(item->osdBlue, 0) << "the label turned white";
  expectAt(mid, 0.5f, 0, 0.5f, 1);
}

TEST_F(MeetingLayout, MainVideoFollowsTypeEvents) {
  const std::string mid = rec_.participants[1].videoMid;
  event("video-add", IKpxFile::videoadd2string(mid, 1, 0.5f, 0, 0.5f, 1));
  firstPacket(mid);
  event("video-type", IKpxFile::videotype2string(mid, 2));
  EXPECT_EQ(c_->mainVideo(), idOf(mid));
  EXPECT_EQ(c_->merger()->getMixer()->getMainVideo(), idOf(mid));
  event("video-type", IKpxFile::videotype2string("", 2));
  EXPECT_EQ(c_->mainVideo(), "");
  // Events for a stream the recording never announced are dropped.
  event("video-type", IKpxFile::videotype2string("nobody", 2));
  event("video-rmv", IKpxFile::videormv2string("nobody"));
  EXPECT_EQ(c_->mainVideo(), "");
  // An audio stream only named by its removal is still registered.
  event("audio-rmv", IKpxFile::audiormv2string("late-audio"));
  EXPECT_NE(c_->findAudioItem("late-audio"), nullptr);
}

TEST_F(MeetingLayout, ForgottenEventsLeaveTheConverterAsOpened) {
  event("mergeview", IKpxFile::mergeview2string(640, 360));
  event("video-add", IKpxFile::videoadd2string("cam", 0, 0, 0, 0.5f, 1));
  event("video-add", IKpxFile::videoadd2string("screen", 1, 0.5f, 0, 0.5f, 1));
  firstPacket("cam");
  firstPacket("screen");
  event("video-type", IKpxFile::videotype2string("screen", 1));
  event("video-type", IKpxFile::videotype2string("cam", 2));
  event("audio-add", IKpxFile::audioadd2string("late-audio", ""));
  ASSERT_TRUE(c_->screenMode());
  const std::string camId = idOf("cam");
  const std::shared_ptr<VideoMerger> before = c_->merger();

  ASSERT_TRUE(c_->forgetLayoutEvents());
  EXPECT_EQ(c_->findVideoItem("cam"), nullptr);
  EXPECT_EQ(c_->findVideoItem("screen"), nullptr);
  EXPECT_EQ(c_->findAudioItem("late-audio"), nullptr);
  EXPECT_FALSE(c_->screenMode());
  EXPECT_EQ(c_->mainVideo(), "");
  EXPECT_EQ(c_->viewWidth(), 0);
  EXPECT_EQ(c_->viewHeight(), 0);
  ASSERT_TRUE(c_->hasMerger()) << "two videos are still mixed";
  EXPECT_NE(c_->merger(), before) << "the merger that held the old layout is gone";
  ASSERT_NE(c_->merger()->getMixer(), nullptr);
  EXPECT_EQ(c_->merger()->getMixer()->getMainVideo(), "");
  float x, y, w, h;
  EXPECT_FALSE(c_->placement(camId, x, y, w, h));

  // The events work on the new merger as on the first.
  event("video-add", IKpxFile::videoadd2string("cam", 0, 0.5f, 0, 0.5f, 1));
  firstPacket("cam");
  expectAt("cam", 0.5f, 0, 0.5f, 1);
}

TEST(MixedLayout, ForgottenEventsOfALiveRecordingAreTakenAgainFromIt) {
  const std::string name = "mixed_forget_live_test.kpx";
  IKpxWriter* w = IKpxWriter::create(name, true);
  ASSERT_NE(w, nullptr);
  w->setMediaFormat(kKpxMediaVideo, 1);
  w->addUiLayout("mergeview", IKpxFile::mergeview2string(640, 360));
  w->addUiLayout("video-add", IKpxFile::videoadd2string("a", 0, 0, 0, 0.5f, 1));
  w->addUiLayout("video-add", IKpxFile::videoadd2string("b", 1, 0.5f, 0, 0.5f, 1));
  auto* c = static_cast<CKpx2Player*>(IKpx2Player::create(name, true));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->findVideoItem("a"), nullptr) << "the recording's layout is taken at open";
  EXPECT_EQ(c->viewWidth(), 640);
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("z", 2, 0, 0.5f, 0.5f, 0.5f), 0);
  c->uiLayoutEvent("mergeview", IKpxFile::mergeview2string(1280, 720), 0);
  c->uiLayoutEvent("video-rmv", IKpxFile::videormv2string("b"), 0);

  ASSERT_TRUE(c->forgetLayoutEvents());
  EXPECT_EQ(c->findVideoItem("z"), nullptr);
  ASSERT_NE(c->findVideoItem("a"), nullptr);
  ASSERT_NE(c->findVideoItem("b"), nullptr);
  EXPECT_TRUE(c->findVideoItem("b")->enabled);
  EXPECT_EQ(c->viewWidth(), 640);
  EXPECT_EQ(c->viewHeight(), 360);
  EXPECT_TRUE(c->hasMerger()) << "two videos are mixed";
  IKpxTransfer::destroy(c);
  IKpxWriter::destroy(w);
}

TEST(MixedLayout, OverlayOnSoleVideoStartsMixing) {
  testutil::TempDir dir("mixosd");
  CKpx2Player* c = openSole(dir);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->hasMerger());
  const uint8_t rgb[3] = {255, 0, 0};
  c->uiLayoutEvent("osdtxt-add", IKpxFile::osdtxtadd2string(3, "hello", 0.1f, 0.1f, 20, rgb), 0);
  EXPECT_TRUE(c->hasMerger());
  IKpxTransfer::destroy(c);
}

}  // namespace

namespace {

// The composed pictures and the encoded output handed to the caller's functions.
TEST(MixedOutputs, ComposedPicturesAndEncodedFramesReachCallbacks) {
  testutil::TempDir dir("mixcb");
  recordings::MeetingOptions o;
  o.participants = 2;
  o.durationMs = 1000;
  auto rec = recordings::writeMeetingRecording(dir.file("meet"), o);
  ASSERT_TRUE(rec.ok) << rec.error;
  CKpx2Player* c = open(rec.path);
  ASSERT_NE(c, nullptr);
  struct Seen {
    std::mutex m;
    // guarded by m:
    int pictures = 0, wrongSize = 0, encoded = 0, keys = 0;
    int lastWidth = 0, lastHeight = 0;

    std::vector<uint8_t> lumaOf;  // luma at the middle of each participant, last picture
    std::vector<std::pair<int, int>> points;
  } seen;
  for (const auto& p : rec.participants) seen.points.push_back({p.left + p.width / 2, p.top + p.height / 2});
  seen.lumaOf.resize(seen.points.size());
  ASSERT_TRUE(c->setYuvFrameCb(&seen, [](uint32_t, const uint8_t* data, uint32_t len, int w, int h, int rotation,
                                         uint8_t, uint8_t, void* user) {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> l(s->m);
    ++s->pictures;
    // Without the pitch the picture has at least its own I420 size.
    const uint32_t least = uint32_t(w * h + ((w + 1) / 2) * ((h + 1) / 2) * 2);
    if (len < least || rotation != 0) ++s->wrongSize;
    s->lastWidth = w;
    s->lastHeight = h;
    const uint32_t pitch = uint32_t(w);  // composed views are made without padding
    for (size_t i = 0; i < s->points.size(); ++i) {
      const uint32_t at = uint32_t(s->points[i].second) * pitch + uint32_t(s->points[i].first);
      if (at < len) s->lumaOf[i] = data[at];
    }
  }));
  ASSERT_TRUE(c->addOutputCb(&seen, nullptr,
                             [](uint32_t, const uint8_t* data, uint32_t len, int, int, int, bool key, uint8_t,
                                void* app) {
                               auto* s = static_cast<Seen*>(app);
                               std::lock_guard<std::mutex> l(s->m);
                               if (len > 4 && data) ++s->encoded;
                               if (key) ++s->keys;
                             }));
  ASSERT_TRUE(c->transfer(nullptr, 100));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (c->isTransferring() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  IKpxTransfer::destroy(c);
  std::lock_guard<std::mutex> l(seen.m);
  EXPECT_GT(seen.pictures, 5);
  EXPECT_EQ(seen.wrongSize, 0);
  EXPECT_EQ(seen.lastWidth, rec.outputWidth);
  EXPECT_EQ(seen.lastHeight, rec.outputHeight);
  for (size_t i = 0; i < rec.participants.size(); ++i)
    EXPECT_NEAR(seen.lumaOf[i], rec.participants[i].y, 12) << "participant " << i;
  EXPECT_GT(seen.encoded, 5);
  EXPECT_GE(seen.keys, 1);
}

}  // namespace

namespace {

// Leaving mixing mode and entering it again shows a shared screen as the main view again.
TEST(MixedLayout, RebuiltMergerShowsTheScreenAgain) {
  testutil::TempDir dir("mixrebuild");
  CKpx2Player* c = openSole(dir);
  ASSERT_NE(c, nullptr);
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("v1", 0, 0, 0, 1, 1), 0);
  ASSERT_NE(c->findVideoItem("v1"), nullptr);
  const std::string id = c->findVideoItem("v1")->idText();
  ASSERT_TRUE(c->setMixSoleVideo(true));
  ASSERT_TRUE(c->hasMerger());
  c->uiLayoutEvent("video-type", IKpxFile::videotype2string("v1", 1), 0);
  EXPECT_TRUE(c->screenMode());
  EXPECT_EQ(c->merger()->getMixer()->getMainVideo(), id);

  ASSERT_TRUE(c->setMixSoleVideo(false));
  EXPECT_FALSE(c->hasMerger()) << "a sole video goes back to passing through";
  ASSERT_TRUE(c->setMixSoleVideo(true));
  ASSERT_TRUE(c->hasMerger());
  EXPECT_TRUE(c->screenMode());
  EXPECT_EQ(c->merger()->getMixer()->getMainVideo(), id);
  IKpxTransfer::destroy(c);
}

}  // namespace


namespace {

// A live recording may gain and lose videos: mixing starts with the second video and ends
// when only one is left.
TEST(MixedLayout, LiveRecordingSwitchesModesWithItsVideos) {
  Live live("mixed_layout_live_test.kpx");
  CKpx2Player* c = live.c;
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->hasMerger());
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("a", 0, 0, 0, 0.5f, 1), 0);
  EXPECT_FALSE(c->hasMerger()) << "one video passes through";
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("b", 1, 0.5f, 0, 0.5f, 1), 0);
  EXPECT_TRUE(c->hasMerger()) << "two videos are composed";
  c->uiLayoutEvent("video-rmv", IKpxFile::videormv2string("b"), 0);
  EXPECT_FALSE(c->hasMerger()) << "back to one video";
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("b", 1, 0.5f, 0, 0.5f, 1), 0);
  EXPECT_TRUE(c->hasMerger()) << "a removed video that comes back is composed again";
}

}  // namespace

namespace {

// A live recording's only video leaves while it is passed through and another joins: the one
// that left is not composed beside the newcomer, and mixing starts only with a second video
// that is really there.
TEST(MixedLayout, VideoRemovedWhilePassedThroughStaysOut) {
  Live live("mixed_layout_rmv_sole_test.kpx");
  CKpx2Player* c = live.c;
  ASSERT_NE(c, nullptr);
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("a", 0, 0, 0, 1, 1), 0);
  ASSERT_FALSE(c->hasMerger());
  c->uiLayoutEvent("video-rmv", IKpxFile::videormv2string("a"), 0);
  ASSERT_NE(c->findVideoItem("a"), nullptr);
  EXPECT_FALSE(c->findVideoItem("a")->enabled) << "its frames are no longer passed on";
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("b", 0, 0, 0, 1, 1), 0);
  EXPECT_FALSE(c->hasMerger()) << "only one video is there";
  c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("c", 1, 0.5f, 0, 0.5f, 1), 0);
  ASSERT_TRUE(c->hasMerger());
  float x, y, w, h;
  EXPECT_FALSE(c->placement(c->findVideoItem("a")->idText(), x, y, w, h)) << "the video that left is not drawn";
  EXPECT_TRUE(c->placement(c->findVideoItem("c")->idText(), x, y, w, h));
}

}  // namespace

namespace {

// The library's lines while it lives.
class Lines {
 public:
  Lines() {
    vexo::setLogParamsSink("info", [this](const std::string& line) {
      std::lock_guard<std::mutex> g(m_);
      lines_.push_back(line);
    });
  }
  ~Lines() { vexo::setLogParamsSink("error", nullptr); }
  // The first line holding the text, or empty.
  std::string with(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return l;
    return std::string();
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;  // guarded by m_
};

// The layout events' own lines name their method; the steps they lead to give the converter's
// address only.
TEST(MixedLayout, LayoutLinesCarryTheirPrefixes) {
  Live live("mixed_layout_lines_test.kpx");
  CKpx2Player* c = live.c;
  ASSERT_NE(c, nullptr);
  std::ostringstream address;
  address << static_cast<const void*>(static_cast<const CKpxTransferBase*>(c)) << ": ";
  {
    Lines lines;
    c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("a", 0, 0, 0, 0.5f, 1), 0);
    c->uiLayoutEvent("video-add", IKpxFile::videoadd2string("b", 1, 0.5f, 0, 0.5f, 1), 0);
    ASSERT_TRUE(c->hasMerger());
    EXPECT_NE(lines.with(address.str() + "CKpx2Player::uiLayoutEvent: add item:"), "");
    EXPECT_NE(lines.with(address.str() + "mix sole changed to: mixv"), "");
    EXPECT_NE(lines.with(address.str() + "updateMixItem item:"), "");
    EXPECT_EQ(lines.with("CKpx2Player::updateMixSole"), "");
    EXPECT_EQ(lines.with("CKpx2Player::updateMixItem"), "");
  }
}

// A merger made once the layout has given the view's size has that view from the start; no
// view of the default size is made (and painted) only to be replaced.
TEST(MixedLayout, AMergerMadeAfterTheViewSizeIsKnownStartsWithIt) {
  testutil::TempDir dir("mixknownsize");
  CKpx2Player* c = openSole(dir);
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(c->hasMerger());
  c->uiLayoutEvent("mergeview", IKpxFile::mergeview2string(320, 180), 0);
  {
    Lines lines;
    ASSERT_TRUE(c->setMixSoleVideo(true));
    ASSERT_TRUE(c->hasMerger());
    EXPECT_NE(lines.with("setViewSize: view size reset, wh arg:320x180"), "");
    EXPECT_EQ(lines.with(" use:1280x720"), "") << "a default view was made first";
  }
  auto* mixer = dynamic_cast<YUVMixerGeneric*>(c->merger()->getMixer());
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(mixer->viewWidth(), 320);
  EXPECT_EQ(mixer->viewHeight(), 180);
  IKpxTransfer::destroy(c);
}

}  // namespace
