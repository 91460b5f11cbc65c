// The mixer's exported interface reached through the shared library only.
#include <gtest/gtest.h>

#include <memory>

#include "mixer_resources.h"
#include "video_merger.h"
#include "yuv_image.h"
#include "yuv_mixer.h"

// Creates a mixer and a merger through their factories, then calls the free functions, checking
// exact result codes: 0 for an accepted view size, 1008 for refused arguments such as a width of 8
// or an empty file name.
TEST(YuvMixerApi, FactoriesAndFunctionsAreExported) {
  std::unique_ptr<YUVMixer> mixer(SoftwareYUVMixer::Create());
  // A null mixer ends the test here, before the calls below dereference it.
  ASSERT_TRUE(mixer);
  EXPECT_EQ(0, mixer->setViewSize(640, 360));
  EXPECT_EQ(1008, mixer->setViewSize(8, 360));
  EXPECT_TRUE(mixer->addOverlayVideo("a", 0, 0.0f, 0.0f, 0.5f, 0.5f));
  EXPECT_EQ(1008, mixer->updateOsdtxt(70000, "x", 0.1f, 0.1f, 12, nullptr));

  std::unique_ptr<VideoMerger> merger(VideoMerger::create());
  ASSERT_TRUE(merger);
  EXPECT_NE(nullptr, merger->getMixer());
  EXPECT_EQ(1015, merger->setBitrate(1000));

  rtc::scoped_refptr<webrtc::I420Buffer> frame;
  EXPECT_EQ(1008, file_read2yuv("", &frame));
  EXPECT_EQ(18, osdfontByResolution(720));
  EXPECT_FALSE(vexo::mixerFontPath().empty());
  std::string full;
  EXPECT_EQ(1008, vexo::resolveMixerPicture("/etc/passwd", &full));
}
