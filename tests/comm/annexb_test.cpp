// Start-code splitting and parameter-set tests, on hand-made buffers and on real encoder output.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "comm/media_helpers.h"
#include "test_util.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(AnnexB, FourAndThreeByteStartCodes) {
  const auto buf = bytes({0, 0, 0, 1, 0x67, 0xaa, 0xbb, 0, 0, 1, 0x68, 0xcc});
  const auto nalus = vexo::splitAnnexB(buf.data(), buf.size());
  ASSERT_EQ(2u, nalus.size());
  EXPECT_EQ(0u, nalus[0].startOffset);
  EXPECT_EQ(4u, nalus[0].payloadStartOffset);
  EXPECT_EQ(3u, nalus[0].payloadSize);
  EXPECT_EQ(7u, nalus[1].startOffset);
  EXPECT_EQ(10u, nalus[1].payloadStartOffset);  // three-byte start code
  EXPECT_EQ(2u, nalus[1].payloadSize);
  for (const auto& n : nalus) EXPECT_EQ(0u, n.reserved);
}

TEST(AnnexB, ShortOrWithoutStartCode) {
  const auto three = bytes({0, 0, 1});
  EXPECT_TRUE(vexo::splitAnnexB(three.data(), three.size()).empty());
  const auto plain = bytes({1, 2, 3, 4, 5, 6, 7});
  EXPECT_TRUE(vexo::splitAnnexB(plain.data(), plain.size()).empty());
  EXPECT_TRUE(vexo::splitAnnexB(nullptr, 10).empty());
  // A start code in the last three bytes is past the scan.
  const auto tail = bytes({9, 9, 0, 0, 1});
  EXPECT_TRUE(vexo::splitAnnexB(tail.data(), tail.size()).empty());
  // Bytes before the first start code belong to no unit.
  const auto lead = bytes({7, 7, 0, 0, 1, 0x41, 1});
  const auto nalus = vexo::splitAnnexB(lead.data(), lead.size());
  ASSERT_EQ(1u, nalus.size());
  EXPECT_EQ(2u, nalus[0].startOffset);
  EXPECT_EQ(2u, nalus[0].payloadSize);
}

TEST(AnnexB, ParameterSets) {
  struct Case {
    std::vector<uint8_t> data;
    int result;
  };
  const Case cases[] = {
      {bytes({0, 0, 0, 1, 0x68}), 2},
      {bytes({0, 0, 0, 1, 0x67, 0x42}), 1},
      {bytes({0, 0, 1, 0x67}), 1},
      {bytes({0, 0, 1, 0x65}), 0},
      {bytes({0, 0, 0, 1}), 0},          // header past the end
      {bytes({0, 0, 1}), 0},             // under 4 bytes
      {bytes({0, 1, 0, 1, 0x67}), 0},
      {bytes({0, 0, 2, 1, 0x67}), 0},
      {bytes({0, 0, 1, 0xe7}), 1},       // only the low five bits count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, isSps_Pps(c.data.data(), static_cast<int>(c.data.size())));
  }
  EXPECT_EQ(0, isSps_Pps(nullptr, 8));
}

TEST(AnnexB, BytesToHex) {
  const auto buf = bytes({0x00, 0x0f, 0xa0, 0xff});
  // The text also goes to standard output, one line per dump.
  testing::internal::CaptureStdout();
  EXPECT_EQ("000fa0ff", vexo::bytesToHex(buf.data(), 4));
  EXPECT_EQ("", vexo::bytesToHex(buf.data(), 0));
  std::fflush(stdout);
  EXPECT_EQ("000fa0ff\n\n", testing::internal::GetCapturedStdout());
}

// A small H.264 stream made by the system's encoder.
class EncodedStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testutil::findTool("ffmpeg").empty()) return;
    dir_ = new testutil::TempDir("annexb");
    const std::string out = dir_->file("out.h264");
    const auto r = testutil::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc=size=160x120:rate=10", "-frames:v", "5", "-c:v", "libx264", "-f",
                                         "h264", out});
    ASSERT_EQ(0, r.exitCode) << r.err;
    const std::string data = testutil::readFile(out);
    stream_ = new std::vector<uint8_t>(data.begin(), data.end());
    path_ = new std::string(out);
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete path_;
    delete dir_;
    stream_ = nullptr;
    path_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!stream_) GTEST_SKIP() << "ffmpeg is not installed";
  }
  static testutil::TempDir* dir_;
  static std::vector<uint8_t>* stream_;
  static std::string* path_;
};

testutil::TempDir* EncodedStream::dir_ = nullptr;
std::vector<uint8_t>* EncodedStream::stream_ = nullptr;
std::string* EncodedStream::path_ = nullptr;

TEST_F(EncodedStream, SplitMatchesTheDecodersView) {
  const std::vector<uint8_t>& s = *stream_;
  ASSERT_GT(s.size(), 100u);
  const auto nalus = vexo::splitAnnexB(s.data(), s.size());
  ASSERT_FALSE(nalus.empty());

  // The units cover the stream without gaps: each starts where the previous one ended.
  EXPECT_EQ(0u, nalus.front().startOffset);
  for (size_t i = 1; i < nalus.size(); ++i) {
    EXPECT_EQ(nalus[i - 1].payloadStartOffset + nalus[i - 1].payloadSize, nalus[i].startOffset) << i;
  }
  EXPECT_EQ(s.size(), nalus.back().payloadStartOffset + nalus.back().payloadSize);

  std::vector<int> types;
  for (const auto& n : nalus) types.push_back(s[n.payloadStartOffset] & 0x1f);

  // ffmpeg's header trace lists the same unit types (after those of the stream's extradata).
  const auto r = testutil::runProcess(
      {"ffmpeg", "-hide_banner", "-i", *path_, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
  ASSERT_EQ(0, r.exitCode) << r.err;
  std::vector<int> traced;
  const std::regex typeLine("nal_unit_type\\s+[01]+ = (\\d+)");
  std::istringstream in(r.err);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, typeLine)) traced.push_back(std::stoi(m[1]));
  }
  ASSERT_GE(traced.size(), types.size());
  EXPECT_EQ(types, std::vector<int>(traced.end() - static_cast<long>(types.size()), traced.end()));
  EXPECT_EQ(7, types[0]);
  EXPECT_EQ(8, types[1]);
  EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 5));  // an IDR picture
}

TEST_F(EncodedStream, ParameterSetsOfEachUnit) {
  const std::vector<uint8_t>& s = *stream_;
  int sps = 0, pps = 0;
  for (const auto& n : vexo::splitAnnexB(s.data(), s.size())) {
    const int kind = isSps_Pps(s.data() + n.startOffset, static_cast<int>(s.size() - n.startOffset));
    const int type = s[n.payloadStartOffset] & 0x1f;
    EXPECT_EQ(type == 7 ? 1 : type == 8 ? 2 : 0, kind) << "unit at " << n.startOffset;
    sps += kind == 1;
    pps += kind == 2;
  }
  EXPECT_EQ(1, sps);
  EXPECT_EQ(1, pps);
}

}  // namespace
