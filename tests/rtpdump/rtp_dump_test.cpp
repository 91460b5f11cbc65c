// The dump writer: the exact bytes of a record, the two kinds, and files it cannot make.
#include <gtest/gtest.h>

#include <memory>

#include "RtpDumpFile.h"
#include "dump_test_util.h"
#include "test_util.h"

namespace {

TEST(RtpFileWriter, WritesLengthKindTimeAndPacket) {
  testutil::TempDir dir("rtpdump");
  const std::string path = dir.file("a.rtp");
  {
    std::unique_ptr<RtpFileWriter> w(RtpFileWriter::create(path.c_str()));
    ASSERT_TRUE(w);
    const uint8_t data[3] = {0xaa, 0xbb, 0xcc};
    // The time has four different bytes, so a wrong byte order would show in the file.
    EXPECT_EQ(w->writeRecord(data, 3, 0x01020304), 1);
    EXPECT_EQ(w->writeRecord1(data, 2, 7), 1);
  }
  // Each record is a 4-byte big-endian length, a kind byte, a 4-byte big-endian time and the
  // packet: 9 + 3 = 12 bytes, then 9 + 2 = 11. The sizes are passed explicitly because a plain C
  // string would end at the first zero byte.
  const std::string expected = std::string("\x00\x00\x00\x03\x00\x01\x02\x03\x04\xaa\xbb\xcc", 12) +
                               std::string("\x00\x00\x00\x02\x01\x00\x00\x00\x07\xaa\xbb", 11);
  EXPECT_EQ(testutil::readFile(path), expected);
}

TEST(RtpFileWriter, EmptiesAnExistingFileAndRefusesWhatItCannotWrite) {
  testutil::TempDir dir("rtpdump");
  const std::string path = dir.file("b.rtp");
  // Without this old content, the final check for an empty file could not show that create()
  // truncates.
  ASSERT_TRUE(testutil::writeFile(path, "old content"));
  {
    std::unique_ptr<RtpFileWriter> w(RtpFileWriter::create(path.c_str()));
    ASSERT_TRUE(w);
    const uint8_t one = 1;
    EXPECT_EQ(w->writeRecord(nullptr, 4, 0), 0);
    EXPECT_EQ(w->writeRecord(&one, 0, 0), 0);
    EXPECT_EQ(w->writeRecord(&one, -3, 0), 0);
  }
  EXPECT_EQ(testutil::readFile(path), "") << "a refused record leaves nothing behind";
  // The parent folder does not exist, and create() does not make it.
  EXPECT_EQ(RtpFileWriter::create(dir.file("no/such/folder.rtp").c_str()), nullptr);
  EXPECT_EQ(RtpFileWriter::create(nullptr), nullptr);
}

}  // namespace
