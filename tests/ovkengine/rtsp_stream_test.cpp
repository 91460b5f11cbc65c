// The RTSP client's handling of what a camera sends, on streams held in memory: every stream of
// the fuzz target's seeds (the kinds cameras send, and raw pictures and sound in formats that
// need converting) gives pictures or sound.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovkengine/ovk_test_control.h"

namespace {

std::vector<uint8_t> seed(const std::string& name) {
  std::ifstream in(std::string(OVK_RTSP_SEEDS) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The seeds begin with the fuzz target's choice of road.
  if (!bytes.empty()) bytes.erase(bytes.begin());
  return bytes;
}

TEST(RtspStream, EveryKindOfCameraStreamGivesPicturesOrSound) {
  struct Case {
    const char* file;
    int atLeast;
  };
  // An NV12 picture 18 pixels wide once crashed the picture conversion.
  const Case cases[] = {{"h264-aac.ts", 2}, {"h265.ts", 1}, {"mjpeg-pcmu.nut", 2},
                        {"raw-nv12-float-3ch.nut", 2}, {"raw-gray-odd-size.nut", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = seed(c.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_GE(vexo::ovk::test::decodeRtspStream(bytes.data(), bytes.size()), c.atLeast);
  }
}

TEST(RtspStream, NoBytesAreNoStream) { EXPECT_EQ(vexo::ovk::test::decodeRtspStream(nullptr, 0), -1); }

}  // namespace
