// A split conversion whose recording announces a stream that can never be written (no frame,
// or frames no container takes) ends with an error, never "finished 0" with progress 100, and
// leaves no file behind, nor names one in its summary.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

#include "IKpxFile.h"
#include "split_run.h"
#include "test_util.h"
#include "transfer_outcome.h"

namespace {

namespace fs = std::filesystem;

using Outcome = mixtest::TransferOutcome;

// 20 ms of 16 kHz mono PCM, a quiet ramp.
std::string pcmItem(int index) {
  std::string out(640, '\0');
  for (size_t k = 0; k < out.size(); k += 2) out[k] = static_cast<char>((index + int(k)) & 0x3f);
  return out;
}

// A recording with PCM audio (the recording's mix of all users) and one video stream "cam": announced early by a
// "video-codec" record with no frame at all, or carrying items that hold no H.264.
std::string writeRecording(const std::string& path, bool garbageVideo) {
  IKpxWriter* w = IKpxWriter::create(path, false);
  if (!w) return std::string();
  bool good = w->addMetaData("roomid", "room") == 0 && w->setMediaFormat(kKpxMediaAudio, 0) == 0 &&
              w->setMediaFormat(kKpxMediaVideo, 1) == 0 && w->addMetaData("audiofiletype", "wav") == 0 &&
              w->addMetaData("audiofAudioSamples", "16000") == 0 && w->addMetaData("audiofileaudiochannels", "1") == 0 &&
              w->addMetaData("filecreatedearlie", "true") == 0 && w->addMid2Ssrc("cam", 0x1000, "") == 0 &&
              w->addMid2Ssrc("userId2allUser", 0x2000, "channel:1") == 0 &&
              w->addUiLayout("video-add", IKpxFile::videoadd2string("cam", 0, 0, 0, 1, 1)) == 0 &&
              w->addUiLayout("audio-add", IKpxFile::audioadd2string("userId2allUser", "channel:1")) == 0 &&
              w->addUiLayout("video-codec", IKpxFile::videotype2string("cam", 1)) == 0;
  for (int i = 0; good && i < 50; ++i) {
    const std::string a = pcmItem(i);
    good = w->addMediaData("userId2allUser", kKpxMediaAudio, reinterpret_cast<const uint8_t*>(a.data()), uint32_t(a.size()),
                           "") == 0;
    if (good && garbageVideo) {
      // An RTP header of the H.264 payload type over bytes that are no NAL unit of a picture.
      std::string v = std::string("\x80\x60\x00", 3) + char(i) + std::string(8, '\x01') + std::string(200, '\xff');
      good = w->addMediaData("cam", kKpxMediaVideo, reinterpret_cast<const uint8_t*>(v.data()), uint32_t(v.size()),
                             "") == 0;
    }
  }
  IKpxWriter::destroy(w);
  return good ? path : std::string();
}

}  // namespace

TEST(SplitEmptyStream, AStreamFileThatGotNothingFailsTheConversionAndIsRemoved) {
  for (bool garbage : {false, true}) {
    SCOPED_TRACE(garbage ? "video items without a picture" : "announced video without items");
    testutil::TempDir dir("splitempty");
    const std::string rec = writeRecording(dir.file("meeting.kpx"), garbage);
    ASSERT_FALSE(rec.empty());
    const std::string out = dir.file("out");
    const Outcome o = splittest::splitInto(rec, out);
    mixtest::expectNoData(o);
    // A conversion that failed leaves none of its files (the stream that got nothing has none,
    // and the user's sound takes no name either), nor a working file: only its summary.
    for (const auto& e : fs::directory_iterator(out)) {
      SCOPED_TRACE(e.path().string());
      EXPECT_EQ(e.path().filename().string(), "rec_info.json");
    }
    // The summary names what is on the disk: none of the failed conversion's files.
    Json::Value info;
    std::istringstream in(testutil::readFile(out + "/rec_info.json"));
    Json::CharReaderBuilder b;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(b, in, &info, &errors)) << errors;
    std::vector<std::string> named;
    if (info["audio"].isObject()) named.push_back(info["audio"]["file"].asString());
    for (const Json::Value& v : info["videos"]) named.push_back(v["file"].asString());
    EXPECT_EQ(named, std::vector<std::string>{}) << info.toStyledString();
    for (const std::string& name : named) EXPECT_TRUE(fs::exists(name)) << name << " is named but not on the disk";
  }
}
