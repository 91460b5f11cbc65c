// What the converters log about their outputs: an address's user part, password, stream key
// and query values never reach the log, and the log file is readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "IKpxFile.h"
#include "conv_test_recordings.h"
#include "log_safe_name.h"
#include "player_set.h"
#include "rtmp_test_support.h"
#include "test_util.h"

namespace {

using convtest::pcm16k;

}  // namespace

TEST(OutputSecrets, AddressesAreMaskedForLogs) {
  struct Case {
    const char* name;
    const char* logged;
  } cases[] = {
      {"rtmp://usr:PASSWORD@host/live/STREAMKEY?token=TOKEN", "rtmp://***@host/live/***"},
      {"rtmp://host:1935/live/STREAMKEY", "rtmp://host:1935/live/***"},
      {"rtmp://host/live?token=TOKEN", "rtmp://host/live/***"},
      {"/tmp/out/room.mp4", "/tmp/out/room.mp4"},
      {"out.mp4", "out.mp4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(logSafeName(k.name), k.logged);
  }
}

TEST(OutputSecrets, LiveOutputAddressNeverReachesTheLogFile) {
  testutil::TempDir dir("secrets");
  const std::string logName = dir.file("brisel.log");
  // A log left readable by others is narrowed when it is taken again.
  ASSERT_TRUE(testutil::writeFile(logName, ""));
  ::chmod(logName.c_str(), 0644);
  ASSERT_EQ(IKpxFile::setLogParams("info", logName), 0);
  const std::string url = "rtmp://SECRETUSER:PASSWORD@127.0.0.1:" + std::to_string(rtmptest::freePort()) +
                          "/live/STREAMKEY?token=TOKEN";
  {
    IKpxTransfer::Stats stats;
    MixedPlayerSet set(&stats);
    ASSERT_TRUE(set.addOutput(kOutputLivecast, kOutputAudioVideo, url, pcm16k(), ""));
    // A second one is refused, and says which one it has.
    EXPECT_FALSE(set.addOutput(kOutputLivecast, kOutputAudioVideo, url, pcm16k(), ""));
    set.init(nullptr);
    set.uninit();
  }
  IKpxFile::setLogParams("none", std::string());
  const std::string log = testutil::readFile(logName);
  EXPECT_NE(log.find("rtmp://***@127.0.0.1"), std::string::npos) << log;
  for (const char* secret : {"SECRETUSER", "PASSWORD", "STREAMKEY", "TOKEN"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat(logName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new log file is made owner-only from the start.
  const std::string fresh = dir.file("fresh.log");
  ASSERT_EQ(IKpxFile::setLogParams("info", fresh), 0);
  IKpxFile::setLogParams("none", std::string());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
