// The recording summary and the segment playlist: parsed back by a JSON parser and played by
// ffmpeg; a second conversion into the same folder leaves valid files.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>
#include <sstream>

#include "json_text.h"
#include "rec_summary.h"
#include "test_util.h"

namespace {

// Formats in the process's local time zone, so the expected texts below hold on a machine in any
// zone as long as the summary uses local time too. The 19 characters and their terminator fit well
// within the 32 bytes.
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
  // Milliseconds, chosen off a whole second to show the cut: 61500 becomes 61, and the end is
  // 1700000000 + 61 = 1700000061.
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
  // A changed room tells the two writes apart: reading back room-2 from a text that still parses
  // shows that the second summary replaced the first and was not appended to it.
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

  // A start of 0 counts as unknown, and the end, which is reckoned from it, is then left out too,
  // although the duration is still set.
  st.start = 0;
  Json::Value noStart = recInfoRoot(st, nullptr);
  EXPECT_FALSE(noStart.isMember("start"));
  EXPECT_FALSE(noStart.isMember("end"));
  EXPECT_FALSE(writeRecInfoFile("", root));
  EXPECT_FALSE(writeRecInfoFile(dir.file("no/such/folder/"), root));
}

// The summary is written through a file of its own: files a user keeps under the names a
// temporary file might have stay as they were, and none is left beside the summary.
TEST(RecSummary, AUsersFilesBesideTheSummaryStay) {
  testutil::TempDir dir("recinfo");
  const std::vector<std::string> users = {"rec_info.json.tmp", "rec_info.json.part", "rec.m3u8.tmp"};
  for (const auto& u : users) ASSERT_TRUE(testutil::writeFile(dir.file(u), "the user's " + u));
  IKpxTransfer::Stats st;
  st.room = "room-1";
  ASSERT_TRUE(writeRecInfoFile(dir.path() + "/", recInfoRoot(st, nullptr)));
  // The playlist takes its name from the first segment, so rec.m3u8.tmp is the neighbour at risk
  // here. The segments themselves are never made: writing the list needs only their names and
  // spans.
  ASSERT_TRUE(writePlaylist({{dir.file("rec.mp4"), 4}, {dir.file("rec_2.mp4"), 3}}));
  for (const auto& u : users) EXPECT_EQ(testutil::readFile(dir.file(u)), "the user's " + u) << u;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The whole folder is compared, so a leftover under any name fails the test: three user files
  // and the two written ones.
  EXPECT_EQ(names, (std::vector<std::string>{"rec.m3u8", "rec.m3u8.tmp", "rec_info.json", "rec_info.json.part",
                                             "rec_info.json.tmp"}));
  struct stat st2;
  ASSERT_EQ(stat(dir.file("rec_info.json").c_str(), &st2), 0);
  // umask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // expected mode is 0644; a temporary file made by mkstemp would have 0600 unless its mode were
  // widened.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st2.st_mode & 0777, 0666 & ~mask) << "the summary is no longer readable as a plain file is";
}

// Whichever separator comes last ends the folder part.
TEST(RecSummary, PathsSplitOnBothSeparators) {
  EXPECT_EQ(baseNameOf("d/e\\f.mp4"), "f.mp4");
  EXPECT_EQ(baseNameOf("d\\e/f.mp4"), "f.mp4");
  EXPECT_EQ(baseNameOf("f.mp4"), "f.mp4");
  EXPECT_EQ(folderOf("/x/y/f.mp4"), "/x/y/");
  EXPECT_EQ(folderOf("f.mp4"), "");
  EXPECT_EQ(playlistPathFor("/x/rec.mp4"), "/x/rec.m3u8");
  EXPECT_EQ(playlistPathFor("/x/rec"), "/x/rec.m3u8");
  // The target duration is the longest span, here 3, and entries are relative to the playlist's
  // folder.
  EXPECT_EQ(playlistText({{"/x/a.mp4", 2}, {"/x/b.mp4", 3}}),
            "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2\n./a.mp4\n#EXTINF:3\n./b.mp4\n#EXT-X-ENDLIST\n");
  EXPECT_FALSE(writePlaylist({{"/x/a.mp4", 2}}));
}

TEST(RecSummary, PlaylistPlaysInFfmpegAfterSecondRun) {
  testutil::TempDir dir("playlist");
  std::vector<RecSegment> segments;
  for (int i = 0; i < 3; ++i) {
    // Gives rec.mp4, rec_1.mp4 and rec_2.mp4.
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
  // Appending on the second run would have doubled the text.
  EXPECT_EQ(text, playlistText(segments));
  // ffmpeg takes it as a playlist and opens every entry from the playlist's folder.
  auto r = testutil::runProcess({"ffmpeg", "-v", "verbose", "-i", list, "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The exit code is not enough, since ffmpeg can skip a segment it fails to open and still
  // succeed; its verbose log names each file it opens.
  for (const char* seg : {"./rec.mp4", "./rec_1.mp4", "./rec_2.mp4"})
    EXPECT_NE(r.err.find("Opening '" + dir.path() + "/" + seg + "' for reading"), std::string::npos) << seg << r.err;
  EXPECT_EQ(r.err.find("Failed to open segment"), std::string::npos) << r.err;
}

}  // namespace
