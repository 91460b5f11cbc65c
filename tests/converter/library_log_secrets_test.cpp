// Every media library keeps the secrets of the addresses it is given out of its log: a live
// output and a network file output of the converter (Brisel, with Quarnet's media files and
// Ostrel's muxer under it) and the player's network sources (Vinsor), each library writing its
// own log file. The addresses carry a user, a password, a stream key and a token; a camera's
// RTSP address has its key as its only path element.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "IJvk2Player.h"
#include "IKpxFile.h"
#include "IOutput.h"
#include "MediaFile.h"
#include "converter/kpx_player_api.h"
#include "converter/realtime_exporter.h"
#include "kpx/kpx_writer_api.h"
#include "rtmp_test_support.h"
#include "test_util.h"
#include "vinsor_api.h"

namespace {

std::string withSecrets(const char* scheme, int port, const char* path) {
  return std::string(scheme) + "://SECRETUSER:PASSWORD@127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace

TEST(LibraryLogSecrets, NoLibraryLogsTheSecretsOfAnAddress) {
  testutil::TempDir dir("libsecrets");
  // A recording without media: the outputs are made (and their addresses logged) all the same.
  const std::string recording = dir.file("meeting.kpx");
  IKpxWriter* writer = kpx_writer_create(recording.c_str(), false);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(kpx_writer_addMetaData(&writer, "roomid", "secrets"), 0);
  kpx_writer_destroy(&writer);

  const std::string brisel = dir.file("brisel.log"), quarnet = dir.file("quarnet.log"),
                    ostrel = dir.file("ostrel.log"), vinsor = dir.file("vinsor.log");
  ASSERT_EQ(IKpxFile::setLogParams("info", brisel), 0);
  ASSERT_EQ(MediaFile::setLogParams("info", quarnet), 0);  // Ostrel's log too, until it gets its own
  ASSERT_EQ(IOutput::setLogParams("info", ostrel), 0);
  ASSERT_EQ(IJvk2Player::setLogParams("info", vinsor), 0);

  const int port = rtmptest::freePort();
  const std::string live = withSecrets("rtmp", port, "/live/STREAMKEY?token=TOKEN");
  const std::string file = withSecrets("rtmp", port, "/app/STREAMKEY?token=TOKEN");
  IKpx2Player* h = kpx_player_create(recording.c_str(), false);
  ASSERT_NE(h, nullptr);
  // Nothing listens: the file output fails to open, the live output keeps trying.
  EXPECT_FALSE(kpx_player_setOutputFile(&h, file.c_str(), false));
  EXPECT_TRUE(kpx_player_setOutputRtmp(&h, live.c_str()));
  kpx_player_destroy(&h);

  for (const std::string& source :
       {withSecrets("rtsp", port, "/STREAMKEY"), withSecrets("rtsp", port, "/live/STREAMKEY?token=TOKEN"),
        withSecrets("rtmp", port, "/live/STREAMKEY?token=TOKEN")}) {
    char info[512];
    int size = sizeof(info);
    GetFilePlayingInfo(source.c_str(), info, &size);
    IJvk2Player* player = createPlayer("secrets", 1);
    ASSERT_NE(player, nullptr);
    playFile(&player, source.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopFile(&player);
    IJvk2Player::destroy(player);
  }

  IKpxFile::setLogParams("none", std::string());
  MediaFile::setLogParams("none", std::string());
  IOutput::setLogParams("none", std::string());
  IJvk2Player::setLogParams("none", std::string());
  for (const std::string& name : {brisel, quarnet, ostrel, vinsor}) {
    SCOPED_TRACE(name);
    const std::string log = testutil::readFile(name);
    // The addresses were logged, masked.
    EXPECT_NE(log.find("://***@127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << log;
    for (const char* secret : {"SECRETUSER", "PASSWORD", "STREAMKEY", "TOKEN"}) {
      SCOPED_TRACE(secret);
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
  }
}

// A live export is named after its output, which may be a live stream's address: the exporter's
// opening line, and the converter's line when it cannot be made over such a name, mask it.
TEST(LibraryLogSecrets, ALiveExportNamedAfterAnAddressKeepsItsSecrets) {
  testutil::TempDir dir("exportsecrets");
  const std::string brisel = dir.file("brisel.log");
  ASSERT_EQ(IKpxFile::setLogParams("info", brisel), 0);
  const int port = rtmptest::freePort();
  const std::string live = withSecrets("rtmp", port, "/live/STREAMKEY?token=TOKEN");
  {
    MixerRealtimeExporter exporter;
    exporter.setDelayTransfer();
    ASSERT_EQ(exporter.init(live, "room", 640, 360, std::string()), 0);
    EXPECT_EQ(exporter.start(), 0);
    exporter.uninit();
  }
  const std::string missing = withSecrets("rtmp", port, "/other/STREAMKEY?token=TOKEN");
  EXPECT_EQ(kpx_player_create(missing.c_str(), true), nullptr) << "no memory recording of that name";
  IKpxFile::setLogParams("none", std::string());
  const std::string log = testutil::readFile(brisel);
  EXPECT_NE(log.find("filenme:rtmp://***@127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << log;
  EXPECT_NE(log.find("init failed. kpxfile:rtmp://***@127.0.0.1:"), std::string::npos) << log;
  for (const char* secret : {"SECRETUSER", "PASSWORD", "STREAMKEY", "TOKEN"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
}
