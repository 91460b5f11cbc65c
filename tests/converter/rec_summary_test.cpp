// The recording summary and the segment playlist: parsed back by a JSON parser and played by
// ffmpeg; a second conversion into the same folder leaves valid files.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <ctime>
#include <sstream>

#include "json_text.h"
#include "rec_summary.h"
#include "test_util.h"

namespace {

std::string localText(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char b[32];
  strftime(b, sizeof(b), "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

using convtest::parseJson;

TEST(RecSummary, WrittenTwiceStaysOneValidDocument) {
  testutil::TempDir dir("recinfo");
  IKpxTransfer::Stats st;
  st.room = "room-1";
  st.start = 1700000000;
  st.duration = 61500;
  Json::Value root = recInfoRoot(st, nullptr);
  Json::Value files(Json::arrayValue);
  Json::Value f;
  f["file"] = "a.mp4";
  f["span"] = 61;
  files.append(f);
  root["files"] = files;
  const std::string folder = dir.path() + "/";
  ASSERT_TRUE(writeRecInfoFile(folder, root));
  root["roomid"] = "room-2";
  ASSERT_TRUE(writeRecInfoFile(folder, root));
  bool ok = false;
  Json::Value back = parseJson(testutil::readFile(dir.file("rec_info.json")), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back["roomid"].asString(), "room-2");
  EXPECT_EQ(back["duration"].asUInt(), 61u);
  EXPECT_EQ(back["start"].asString(), localText(1700000000));
  EXPECT_EQ(back["end"].asString(), localText(1700000061));
  EXPECT_FALSE(back.isMember("name"));
  EXPECT_EQ(back["files"][0]["file"].asString(), "a.mp4");
  EXPECT_EQ(back["files"][0]["span"].asInt(), 61);

  st.start = 0;
  Json::Value noStart = recInfoRoot(st, nullptr);
  EXPECT_FALSE(noStart.isMember("start"));
  EXPECT_FALSE(noStart.isMember("end"));
  EXPECT_FALSE(writeRecInfoFile("", root));
  EXPECT_FALSE(writeRecInfoFile(dir.file("no/such/folder/"), root));
}

TEST(RecSummary, PathsSplitOnBothSeparators) {
  EXPECT_EQ(baseNameOf("d/e\\f.mp4"), "f.mp4");
  EXPECT_EQ(baseNameOf("d\\e/f.mp4"), "f.mp4");
  EXPECT_EQ(baseNameOf("f.mp4"), "f.mp4");
  EXPECT_EQ(folderOf("/x/y/f.mp4"), "/x/y/");
  EXPECT_EQ(folderOf("f.mp4"), "");
  EXPECT_EQ(playlistPathFor("/x/rec.mp4"), "/x/rec.m3u8");
  EXPECT_EQ(playlistPathFor("/x/rec"), "/x/rec.m3u8");
  EXPECT_EQ(playlistText({{"/x/a.mp4", 2}, {"/x/b.mp4", 3}}),
            "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2\n./a.mp4\n#EXTINF:3\n./b.mp4\n#EXT-X-ENDLIST\n");
  EXPECT_FALSE(writePlaylist({{"/x/a.mp4", 2}}));
}

TEST(RecSummary, PlaylistPlaysInFfmpegAfterSecondRun) {
  testutil::TempDir dir("playlist");
  std::vector<RecSegment> segments;
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir.file(i == 0 ? "rec.mp4" : "rec_" + std::to_string(i) + ".mp4");
    auto r = testutil::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                   "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", name});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    segments.push_back({name, 1});
  }
  ASSERT_TRUE(writePlaylist(segments));
  ASSERT_TRUE(writePlaylist(segments));  // a second conversion into the same folder
  const std::string list = dir.file("rec.m3u8");
  const std::string text = testutil::readFile(list);
  EXPECT_EQ(text, playlistText(segments));
  // ffmpeg takes it as a playlist and opens every entry from the playlist's folder.
  auto r = testutil::runProcess({"ffmpeg", "-v", "verbose", "-i", list, "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* seg : {"./rec.mp4", "./rec_1.mp4", "./rec_2.mp4"})
    EXPECT_NE(r.err.find("Opening '" + dir.path() + "/" + seg + "' for reading"), std::string::npos) << seg << r.err;
  EXPECT_EQ(r.err.find("Failed to open segment"), std::string::npos) << r.err;
}

}  // namespace
