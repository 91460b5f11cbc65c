/*
 * Checks how the room profile turns custom/setting.ini into values and engine options, and how its
 * setters carry changes back. The fixture's load() writes a settings text into a temporary
 * application folder, loads a fresh profile from it and keeps the options set by LoadSettings()
 * apart from those set by applyEngineOptions(). The larger tests are tables of cases, each with a
 * profile of its own. Others look at what a setter leaves behind: the file, the log line, the
 * engine option or, for token and session id, nothing on disk. Options are compared as id=value
 * texts.
 */
#include "CRoomProfile.h"
#include "ClientLog.h"
#include "ClientTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <ovkengine/ovk_test_control.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test = vexo::ovk::test;

namespace {

// The engine's call log belongs to the process, not to the fixture; SetUp() and load() clear it so
// that each list of options belongs to one step. loadOptions and applyOptions describe the last
// load() only.
class RoomProfileTest : public ::testing::Test
{
protected:
    void SetUp() override { test::clearCallLog(); }

    // A profile loaded from the given settings text; the engine options set while loading.
    std::unique_ptr<CRoomProfile> load(const QByteArray& ini)
    {
        // A null array leaves the file as it is, or absent; an empty one that isn't null would
        // write an empty file. McuParametersAreValidJsonWhateverTheValues uses this to load a file
        // it wrote itself.
        if (!ini.isNull())
            app.write("custom/setting.ini", ini);
        test::clearCallLog();
        auto profile = std::make_unique<CRoomProfile>();
        profile->LoadSettings();
        loadOptions = joined(engineOptionsSet());
        // Cleared between the two steps, or the options of loading would appear again in
        // applyOptions.
        test::clearCallLog();
        profile->applyEngineOptions();
        applyOptions = joined(engineOptionsSet());
        test::clearCallLog();
        return profile;
    }

    QString fileText() const
    {
        QFile f(app.path("custom/setting.ini"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempAppDir app;
    std::string loadOptions, applyOptions;
};

}  // namespace

TEST_F(RoomProfileTest, NoSettingsFile)
{
    auto p = load(QByteArray());
    EXPECT_EQ(p->getAppScheme(), QString("qz"));
    EXPECT_EQ(p->getDefVersion(), QString("v3.0.0"));
    EXPECT_EQ(p->getSiteId(), QString("1"));
    EXPECT_EQ(p->getSiteUrl(), QString());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(p->getUserId()).hasMatch()) << p->getUserId().toStdString();
    // The user id is made at load, so two profiles without a stored one differ. This second load()
    // also replaces loadOptions and applyOptions; the last two checks of the test see its options.
    EXPECT_NE(load(QByteArray())->getUserId(), p->getUserId());
    EXPECT_EQ(p->getVideoWidth(), 640);
    EXPECT_EQ(p->getVideoHeight(), 480);
    EXPECT_EQ(p->getVideoFrameRate(), 20);
    EXPECT_EQ(p->getVideoCapability().width, 640);
    EXPECT_EQ(p->getVideoCapability().height, 480);
    EXPECT_EQ(p->getVideoCapability().maxFPS, 20);
    EXPECT_TRUE(p->getUsePostRequest());
    EXPECT_EQ(p->getRenderScalingType(), 0);
    EXPECT_FALSE(p->isAudioNoiseSuppression());
    EXPECT_FALSE(p->isAudioAutoGainControl());
    EXPECT_FALSE(p->isAudioHighpassFilter());
    EXPECT_EQ(p->getRecordGainMultipleValue(), 0.0f);
    EXPECT_EQ(p->getPlayoutGainMultipleValue(), 0.0f);
    EXPECT_EQ(p->getMcuParams(), QString("{\"ip_tag\":\"\",\"idc_code\":\"\"}"));
    EXPECT_TRUE(p->getLogFile().contains("ovk_meeting"));
    // 28 and 102 are set on each load, 0 included, and 6 by applyEngineOptions(); the other
    // options appear in the cases below only when their settings ask for them.
    EXPECT_EQ(loadOptions, "28=0 102=0");
    EXPECT_EQ(applyOptions, "6=0");
}

TEST_F(RoomProfileTest, SettingsFilesToValuesAndEngineOptions)
{
    // name goes into the trace of a failure, check looks at the getters, and the two texts are
    // compared with the whole list of options, so an extra option fails the case as well as a
    // missing one.
    struct Case {
        const char* name;
        QByteArray ini;
        std::function<void(const CRoomProfile&)> check;
        const char* loadOptions;
        const char* applyOptions;
    };
    const Case cases[] = {
        {"flags in both spellings",
         "[setting]\nisOpenAudio=true\nisOpenVideo=1\nisAutoLogin=false\nisUserNext=TRUE\naudioAecDAEcho=true\n"
         "mediausedtls=1\nonlyRecordAudio=0\nattachThumbnailToRecord=1\nattachTimestampToRecord=true\n"
         "audioNoiseSuppression=true\naudioAutoGainControl=1\naudioHighpassFilter=false\n",
         [](const CRoomProfile& p) {
             EXPECT_TRUE(p.isOpenAudio());
             EXPECT_TRUE(p.isOpenVideo());
             EXPECT_FALSE(p.isAutoLogin());
             // TRUE shows that case doesn't matter, and 1 counts as true just as the word does.
             EXPECT_TRUE(p.isUserNext());
             EXPECT_TRUE(p.isAudioAecDAEcho());
             EXPECT_TRUE(p.isMediaUseDtls());
             EXPECT_FALSE(p.isOnlyRecordAudio());
             EXPECT_TRUE(p.isAttachThumbnailToRecord());
             EXPECT_TRUE(p.isAttachTimestampToRecord());
             EXPECT_TRUE(p.isAudioNoiseSuppression());
             EXPECT_TRUE(p.isAudioAutoGainControl());
             EXPECT_FALSE(p.isAudioHighpassFilter());
         },
         "28=0 102=0", "6=0"},
        {"width without height keeps the default capture",
         "[setting]\nvideoWidth=1280\n",
         [](const CRoomProfile& p) {
             // A width counts only together with a height: 1280 alone is dropped and 640 * 480
             // stays.
             EXPECT_EQ(p.getVideoWidth(), 640);
             EXPECT_EQ(p.getVideoHeight(), 480);
             EXPECT_EQ(p.getVideoFrameRate(), 20);
         },
         "28=0 102=0", "6=0"},
        {"size without a frame rate keeps 20 fps",
         "[setting]\nvideoWidth=1280\nvideoHeight=720\n",
         [](const CRoomProfile& p) {
             EXPECT_EQ(p.getVideoWidth(), 1280);
             EXPECT_EQ(p.getVideoHeight(), 720);
             EXPECT_EQ(p.getVideoFrameRate(), 20);
             EXPECT_EQ(p.getVideoCapability().maxFPS, 20);
         },
         "28=0 102=0", "6=0"},
        {"full capture",
         "[setting]\nvideoWidth=1280\nvideoHeight=720\nvideoFrameRate=15\n",
         [](const CRoomProfile& p) {
             EXPECT_EQ(p.getVideoCapability().width, 1280);
             EXPECT_EQ(p.getVideoCapability().height, 720);
             EXPECT_EQ(p.getVideoCapability().maxFPS, 15);
         },
         "28=0 102=0", "6=0"},
        {"texts and defaults",
         "[setting]\ninit_site=http://127.0.0.1:9/x\nsite_id=7\nroomid=123456\nuserid={abc}\napp_scheme=zz\n"
         "def_verion=v9\nreconnecttime=-1\nLastPubCamera=cam-1\ninvitesite=\nscRecordedFilesPath=/nowhere\n"
         "rtspDevAddr=rtsp://127.0.0.1/a\nexDevOption=2\naudioRecordType=1\nrecordType=3\nrenderScalingType=1\n"
         "audioCodec=opus\nvideorender=GDI\nlogfile=/tmp/l\nloglevel=warning\n",
         [](const CRoomProfile& p) {
             EXPECT_EQ(p.getSiteUrl(), QString("http://127.0.0.1:9/x"));
             // invitesite is present but empty, which counts as not set, so the site address is
             // used.
             EXPECT_EQ(p.GetInviteSite(), QString("http://127.0.0.1:9/x"));
             EXPECT_EQ(p.getSiteId(), QString("7"));
             EXPECT_EQ(p.getRoomId(), QString("123456"));
             // A stored id is taken as it stands, braces included; the form without braces is that
             // of a generated one.
             EXPECT_EQ(p.getUserId(), QString("{abc}"));
             EXPECT_EQ(p.getAppScheme(), QString("zz"));
             // The key is def_verion here and in the setters' table; stored files depend on that
             // spelling.
             EXPECT_EQ(p.getDefVersion(), QString("v9"));
             EXPECT_EQ(p.getReconnectTime(), QString("-1"));
             EXPECT_EQ(p.getLastPubCamera(), QString("cam-1"));
             EXPECT_EQ(p.getRecordFolder(), QString("/nowhere"));  // not checked at load
             EXPECT_EQ(p.getRtspDevAddr(), QString("rtsp://127.0.0.1/a"));
             EXPECT_EQ(p.getExDevOption(), 2);
             EXPECT_EQ(p.getAudioRecordType(), 1);
             EXPECT_EQ(p.getRecordType(), 3);
             EXPECT_EQ(p.getRenderScalingType(), 1);
             EXPECT_EQ(p.getAudioCodec(), std::string("opus"));
             EXPECT_TRUE(p.isGdiRender());
             EXPECT_EQ(p.getLogFile(), QString("/tmp/l"));
             EXPECT_EQ(p.getLogLevel(), QString("warning"));
         },
         "28=0 102=0", "6=0"},
        {"engine options at load and start-up",
         "[setting]\nsubscribeQuality=3\npublishedQuality=2\nrenderusecapture=1\nuseMagnification=true\n"
         "videoCodec=3\npublishOption=2\nRecordGainMultipleValue=1.5\nPlayoutGainMultipleValue=1.0\n",
         [](const CRoomProfile& p) {
             // publishOption=2 turns into 5=1, and subscribeQuality and publishedQuality become
             // 4=3 and 2=2 while loading. The record gain of 1.5 goes out as 16=1.5, but the
             // playout gain of exactly 1.0 sets nothing. In the next case it is the other way
             // round: playout gain 2.5 gives 15=2.5, record gain 1.0 gives nothing, and qualities
             // of 0 and -1 set no option.
             EXPECT_EQ(p.getVideoCodec(), 3);
             EXPECT_TRUE(p.isUseMagnification());
         },
         "4=3 2=2 28=1 102=1", "6=3 5=1 16=1.5"},
        {"gains above one both apply",
         "[setting]\nRecordGainMultipleValue=1.0\nPlayoutGainMultipleValue=2.5\nsubscribeQuality=0\npublishedQuality=-1\n",
         [](const CRoomProfile& p) { EXPECT_EQ(p.getPlayoutGainMultipleValue(), 2.5f); },
         "28=0 102=0", "6=0 15=2.5"},
        {"keys read only when present",
         "[setting]\nusePostRequest=false\nuseLoginCertificate=true\nuseWebsocket=1\nminVideoBitrate=300\n"
         "maxVideoBitrate=900\nuseLocalBitrate=true\n",
         [](const CRoomProfile& p) {
             EXPECT_FALSE(p.getUsePostRequest());
             EXPECT_TRUE(p.isUseLoginCertificate());
             EXPECT_TRUE(p.isUseWebsocket());
             EXPECT_EQ(p.getMinVideoBitrate(), 300);
             EXPECT_EQ(p.getMaxVideoBitrate(), 900);
             // The flag is held in the ParamInfo, beside the values a room sends.
             EXPECT_TRUE(p.getParamInfo()->use_local_bitrate);
         },
         "28=0 102=0", "6=0"},
        {"numbers that do not parse read 0",
         "[setting]\nvideoCodec=h264\nexDevOption=x\nh264QpMin=12\nh264QpMax=-3\n",
         [](const CRoomProfile& p) {
             // h264 is not a number, so the codec reads 0, and 0 is what goes to the engine as
             // 6=0, not the 1 that h264 means in a room's parameters.
             EXPECT_EQ(p.getVideoCodec(), 0);
             EXPECT_EQ(p.getExDevOption(), 0);
             EXPECT_EQ(p.getH264QpMin(), 12u);
             // -3 doesn't parse as an unsigned number and reads 0 rather than wrapping to a huge
             // value.
             EXPECT_EQ(p.getH264QpMax(), 0u);
         },
         "28=0 102=0", "6=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = load(c.ini);
        c.check(*p);
        EXPECT_EQ(loadOptions, c.loadOptions);
        EXPECT_EQ(applyOptions, c.applyOptions);
    }
}

TEST_F(RoomProfileTest, McuParametersAreValidJsonWhateverTheValues)
{
    {
        // The inner block matters: the QSettings object writes its changes to the file at the
        // latest when destroyed, and load() must find them there. The null array then keeps load()
        // from overwriting the file.
        QSettings s(app.path("custom/setting.ini"), QSettings::IniFormat);
        s.setValue("setting/mcuParamsipTag", "a\"b\\c");
        s.setValue("setting/mcuParamsidcCode", QString::fromUtf8("机房1"));
    }
    auto p = load(QByteArray());
    // In the JSON the quote and the backslash each gain a backslash before them, so a"b\c becomes
    // a\"b\\c; the Chinese characters go in unescaped.
    EXPECT_EQ(p->getMcuParams(), QString::fromUtf8("{\"ip_tag\":\"a\\\"b\\\\c\",\"idc_code\":\"机房1\"}"));
}

TEST_F(RoomProfileTest, SettersWriteTheirOneKey)
{
    // stored is the text expected in the file. Some flags are written as true and others as 1 or
    // 0; loading accepts both spellings, so the difference matters only to whoever reads the file
    // directly.
    struct Case {
        const char* name;
        std::function<void(CRoomProfile&)> set;
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {"SetSiteUrl", [](CRoomProfile& p) { p.SetSiteUrl("http://127.0.0.1:2"); }, "init_site", "http://127.0.0.1:2"},
        {"SetRoomID", [](CRoomProfile& p) { p.SetRoomID("999"); }, "roomid", "999"},
        {"SetReconnectTime", [](CRoomProfile& p) { p.SetReconnectTime("-1"); }, "reconnecttime", "-1"},
        {"SetLastPubCamera", [](CRoomProfile& p) { p.SetLastPubCamera("cam-2"); }, "LastPubCamera", "cam-2"},
        {"setDefVersion", [](CRoomProfile& p) { p.setDefVersion("v4"); }, "def_verion", "v4"},
        {"setOutgoingAddress", [](CRoomProfile& p) { p.setOutgoingAddress("a"); }, "outgoingAddress", "a"},
        {"setOutgoingUser", [](CRoomProfile& p) { p.setOutgoingUser("u"); }, "outgoingUser", "u"},
        {"setOutgoingPass", [](CRoomProfile& p) { p.setOutgoingPass("pw"); }, "outgoingPass", "pw"},
        {"setRtspDevAddr", [](CRoomProfile& p) { p.setRtspDevAddr("rtsp://127.0.0.1/b"); }, "rtspDevAddr", "rtsp://127.0.0.1/b"},
        {"setAudioRecordType", [](CRoomProfile& p) { p.setAudioRecordType(2); }, "audioRecordType", "2"},
        {"setRecordType", [](CRoomProfile& p) { p.setRecordType(1); }, "recordType", "1"},
        {"setExDevOption", [](CRoomProfile& p) { p.setExDevOption(3); }, "exDevOption", "3"},
        {"setAudioAecDAEcho", [](CRoomProfile& p) { p.setAudioAecDAEcho(true); }, "audioAecDAEcho", "true"},
        {"setAttachThumbnailToRecord", [](CRoomProfile& p) { p.setAttachThumbnailToRecord(true); }, "attachThumbnailToRecord", "true"},
        {"setAttachTimestampToRecord", [](CRoomProfile& p) { p.setAttachTimestampToRecord(true); }, "attachTimestampToRecord", "true"},
        {"setIsUserNext", [](CRoomProfile& p) { p.setIsUserNext(true); }, "isUserNext", "1"},
        {"setIsOpenVideo", [](CRoomProfile& p) { p.setIsOpenVideo(true); }, "isOpenVideo", "1"},
        {"setIsOpenAudio", [](CRoomProfile& p) { p.setIsOpenAudio(true); }, "isOpenAudio", "1"},
        {"setIsAutoLogin", [](CRoomProfile& p) { p.setIsAutoLogin(true); }, "isAutoLogin", "1"},
        {"setOnlyRecordAudio", [](CRoomProfile& p) { p.setOnlyRecordAudio(true); }, "onlyRecordAudio", "1"},
        {"setIsUseSelfId", [](CRoomProfile& p) { p.setIsUseSelfId(true); }, "isUseSelfId", "1"},
        {"setMediaUseDtls", [](CRoomProfile& p) { p.setMediaUseDtls(true); }, "mediausedtls", "1"},
        {"setVideoRation", [](CRoomProfile& p) { p.setVideoRation(2); }, "videoRation", "2"},
        {"setVideoCodec", [](CRoomProfile& p) { p.setVideoCodec(2); }, "videoCodec", "2"},
        {"setPublishOption", [](CRoomProfile& p) { p.setPublishOption(2); }, "publishOption", "2"},
        {"setRenderScalingType", [](CRoomProfile& p) { p.setRenderScalingType(1); }, "renderScalingType", "1"},
        {"SetUsePostRequest", [](CRoomProfile& p) { p.SetUsePostRequest(false); }, "usePostRequest", "0"},
    };
    // unknownKey stands for a key the profile doesn't know, which a setter must not drop.
    // renderScalingType shows that a known key isn't changed along with another; its value 0 also
    // gives setRenderScalingType(1) something to change.
    const QByteArray start = "[setting]\nunknownKey=kept\nrenderScalingType=0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = load(start);
        c.set(*p);
        QSettings after(app.path("custom/setting.ini"), QSettings::IniFormat);
        QStringList keys = after.allKeys();
        keys.sort();
        QStringList expected{"setting/unknownKey", "setting/renderScalingType", QString("setting/") + c.key};
        // For setRenderScalingType the key is already among the starting ones, so the list would
        // hold it twice; both lists are sorted because only the set of keys counts, not their
        // order.
        expected.removeDuplicates();
        expected.sort();
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(after.value(QString("setting/") + c.key).toString(), QString(c.stored));
        EXPECT_EQ(after.value("setting/unknownKey").toString(), QString("kept"));
        if (QString(c.key) != "renderScalingType") {
            EXPECT_EQ(after.value("setting/renderScalingType").toString(), QString("0"));
        }
        // The file holds keys and passwords: its owner alone reads it.
        EXPECT_EQ(QFile::permissions(app.path("custom/setting.ini")),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        // The same value again writes nothing (SetUsePostRequest alone always writes).
        const QString before = fileText();
        // Removing the file makes a write visible: if the setter writes, the file exists again.
        // Comparing contents would not do, since rewriting the same value gives the same text.
        QFile::remove(app.path("custom/setting.ini"));
        c.set(*p);
        EXPECT_EQ(QFile::exists(app.path("custom/setting.ini")), QString(c.name) == "SetUsePostRequest");
        app.write("custom/setting.ini", before.toUtf8());
    }
}

// What the profile writes into the client's log: each line names its value, also when a setter
// is given the value it already holds.
TEST_F(RoomProfileTest, LogLinesNameOldAndNewValues)
{
    static QString captured;
    struct Case {
        const char* name;
        std::function<void(CRoomProfile&)> act;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {"SetSiteUrl", [](CRoomProfile& p) { p.SetSiteUrl("http://127.0.0.1:7"); },
         {"SetSiteUrl ,old= \"http://127.0.0.1:6\" ,new =  \"http://127.0.0.1:7\""}},
        {"SetSiteUrl unchanged", [](CRoomProfile& p) { p.SetSiteUrl("http://127.0.0.1:6"); },
         {"SetSiteUrl ,old= \"http://127.0.0.1:6\" ,new =  \"http://127.0.0.1:6\""}},
        {"SetRoomID unchanged", [](CRoomProfile& p) { p.SetRoomID("500"); },
         {"SetRoomID ,old= \"500\" ,new =  \"500\""}},
        {"SetReconnectTime", [](CRoomProfile& p) { p.SetReconnectTime("-1"); },
         {"SetReconnectTime ,old= \"5\" ,new =  \"-1\""}},
        {"SetLastPubCamera", [](CRoomProfile& p) { p.SetLastPubCamera("cam-2"); },
         {"SetLastPubCamera ,old= \"cam-1\" ,new =  \"cam-2\""}},
        {"SetUsePostRequest", [](CRoomProfile& p) { p.SetUsePostRequest(false); }, {" isPost :  false"}},
        {"SetIsCluster", [](CRoomProfile& p) { p.SetIsCluster(true); }, {" iscluster :  true"}},
        {"GetInviteSite", [](CRoomProfile& p) { p.GetInviteSite(); },
         {"invitesite(site url) =  \"http://127.0.0.1:6\""}},
        {"UpdateParams",
         [](CRoomProfile& p) {
             // use_local_bitrate isn't set and the settings have no useLocalBitrate, so the log
             // shows localbitrate false together with the room's 100 and 800. vp9 is logged as 2,
             // and 320*240 at 12 fps as three numbers.
             ParamInfo room;
             room.video_codec = "vp9";
             room.resolution = "320*240";
             room.force_used = true;
             room.frame_rate = 12;
             room.min_bandwidth = 100;
             room.max_bandwidth = 800;
             room.data_encrypt_type = 2;
             p.UpdateParams(room);
         },
         {"setVideoCodec type =  2", "UpdateParams ,minVideoBitrate=  100 ,maxVideoBitrate= 800 ,dataType= 2 ,localbitrate= false",
          "UpdateParams,force use 320 , 240 , 12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = load("[setting]\ninit_site=http://127.0.0.1:6\nroomid=500\nreconnecttime=5\nLastPubCamera=cam-1\n");
        // Emptied after load(), and the handler goes in only now, so the lines written while
        // loading don't count. The old handler is put back before the checks, so their own output
        // isn't caught.
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { captured += text; });
        c.act(*p);
        qInstallMessageHandler(previous);
        for (const char* text : c.texts)
            EXPECT_TRUE(captured.contains(QString::fromUtf8(text))) << text << "\n in: " << captured.toStdString();
    }
}

TEST_F(RoomProfileTest, EngineOptionsOfTheSetters)
{
    auto p = load("[setting]\n");
    // The return value says whether the value changed. The second 3 gives false and sets no
    // option, and so does render scaling 0, which is the default; that is why seven setter calls
    // leave five options.
    EXPECT_TRUE(p->setVideoCodec(3));
    EXPECT_FALSE(p->setVideoCodec(3));
    EXPECT_TRUE(p->setPublishOption(2));
    // Publish option 2 is sent to the engine as 5=1, and 1 as 5=0.
    EXPECT_TRUE(p->setPublishOption(1));
    EXPECT_TRUE(p->setVideoRation(4));
    EXPECT_FALSE(p->setRenderScalingType(0));
    vexo::ovk::CameraCapability capability;
    capability.width = 320;
    capability.height = 240;
    capability.maxFPS = 10;
    p->setCaptureCapability(capability);
    EXPECT_EQ(p->getVideoCapability().width, 640);  // nothing kept
    const std::vector<std::string> options = engineOptionsSet();
    ASSERT_EQ(options.size(), 5u) << joined(options);
    EXPECT_EQ(options[0], "6=3");
    EXPECT_EQ(options[1], "5=1");
    EXPECT_EQ(options[2], "5=0");
    EXPECT_EQ(options[3], "3=4");
    EXPECT_EQ(options[4].substr(0, 2), "1=") << options[4];
    EXPECT_NE(options[4].find("320"), std::string::npos) << options[4];
}

TEST_F(RoomProfileTest, RecordFolderFallsBackToTheDefault)
{
    auto p = load("[setting]\nscRecordedFilesPath=" + app.path().toUtf8() + "\n");
    const QString fallback = getAppDir() + "custom/Quarnets";
    // An empty path and a path that doesn't exist both give custom/Quarnets under the application
    // folder, and it is that fallback, not the text passed in, that is stored.
    p->setRecordFolder("");
    EXPECT_EQ(p->getRecordFolder(), fallback);
    EXPECT_EQ(QSettings(app.path("custom/setting.ini"), QSettings::IniFormat).value("setting/scRecordedFilesPath").toString(),
              fallback);
    p->setRecordFolder("/no/such/folder");
    EXPECT_EQ(p->getRecordFolder(), fallback);
    // The next call repeats the last argument and the folder kept doesn't change, yet the file is
    // written again, where setRecordType(), for one, would skip the write.
    QFile::remove(app.path("custom/setting.ini"));
    p->setRecordFolder("/no/such/folder");  // stored value is the fallback now: written again
    EXPECT_TRUE(QFile::exists(app.path("custom/setting.ini")));
    p->setRecordFolder(app.path("custom"));
    EXPECT_EQ(p->getRecordFolder(), app.path("custom"));
}

TEST_F(RoomProfileTest, InviteSiteAndSessionValues)
{
    auto p = load("[setting]\ninit_site=http://127.0.0.1:1\ninvitesite=http://127.0.0.1:2\n");
    EXPECT_EQ(p->GetInviteSite(), QString("http://127.0.0.1:2"));
    p->setToken("tok");
    p->setSessionId("sid");
    p->setSiteId("3");
    p->SetIsCluster(true);
    EXPECT_EQ(p->getToken(), QString("tok"));
    EXPECT_EQ(p->getSessionId(), QString("sid"));
    EXPECT_EQ(p->getSiteId(), QString("3"));
    EXPECT_TRUE(p->getIsCluster());
    // Token and session id live in memory only: the file written by load() must not gain them.
    EXPECT_FALSE(fileText().contains("tok"));
    EXPECT_FALSE(fileText().contains("sid"));
}

// The settings file that comes with the client works for the demo against the local service.
TEST_F(RoomProfileTest, ShippedSettingsFile)
{
    // PROJECT_SOURCE_DIR has to point at the source tree when the test runs, or the open fails and
    // the test stops. The file is only read; load() works on a copy in the temporary folder.
    QFile shipped(QString::fromLocal8Bit(qgetenv("PROJECT_SOURCE_DIR")) + "/client/custom/setting.ini");
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    auto p = load(shipped.readAll());
    EXPECT_TRUE(p->getSiteUrl().startsWith("http://127.0.0.1:")) << p->getSiteUrl().toStdString();
    EXPECT_EQ(p->getSiteId(), QString("1"));
    EXPECT_EQ(p->getVideoWidth(), 640);
    EXPECT_EQ(p->getVideoHeight(), 480);
    EXPECT_EQ(p->getVideoFrameRate(), 20);
    EXPECT_EQ(p->getVideoCodec(), 1);
    EXPECT_TRUE(p->isOpenAudio());
    EXPECT_TRUE(p->isOpenVideo());
    EXPECT_TRUE(p->isAudioAecDAEcho());
    EXPECT_TRUE(p->getUsePostRequest());
    EXPECT_EQ(loadOptions, "28=0 102=0");
    // The shipped videoCodec is 1, so 6=1 instead of the 6=0 of an absent key.
    EXPECT_EQ(applyOptions, "6=1");
}
