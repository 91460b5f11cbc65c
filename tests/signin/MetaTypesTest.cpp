// The types that cross threads in queued signals: each is known to Qt under the name the client's
// connections use, before the web-service worker starts.
#include "LaunchParams.h"
#include "RespondRecords.h"
#include "SigninSupport.h"
#include "StartUp.h"

#include <ovkengine/ovkengine.h>

#include <QMetaType>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(MetaTypes, EveryNameThatCrossesThreadsIsKnown)
{
    registerMetaTypes();
    namespace ovk = vexo::ovk;
    // Each name with the size of the type it must stand for: the engine's types are registered
    // by name alone, each name its own entry.
    struct Case {
        const char* name;
        int size;
    };
    const std::vector<Case> cases = {
        {"LoginRespond", int(sizeof(LoginRespond))},
        {"IsHostInRoom", int(sizeof(IsHostInRoom))},
        {"RoomToken", int(sizeof(RoomToken))},
        {"ParamInfo", int(sizeof(ParamInfo))},
        {"UserDefInfo", int(sizeof(UserDefInfo))},
        {"PassValidate", int(sizeof(PassValidate))},
        {"RoomLock", int(sizeof(RoomLock))},
        {"RefreshSession", int(sizeof(RefreshSession))},
        {"EnumBitData", int(sizeof(EnumBitData))},
        {"OutgoingDevs", int(sizeof(OutgoingDevs))},
        {"InviteDevRespond", int(sizeof(InviteDevRespond))},
        {"UpdateInfo", int(sizeof(UpdateInfo))},
        {"CreateLiveRespond", int(sizeof(CreateLiveRespond))},
        {"DestroyLiveRespond", int(sizeof(DestroyLiveRespond))},
        {"GetRoomLiveRespond", int(sizeof(GetRoomLiveRespond))},
        {"GetInviteListRespond", int(sizeof(GetInviteListRespond))},
        {"GetDefPubUrlRespond", int(sizeof(GetDefPubUrlRespond))},
        {"InviteDevice", int(sizeof(InviteDevice))},
        {"InviteStatus", int(sizeof(InviteStatus))},
        {"InviteTypes", int(sizeof(InviteTypes))},
        {"uint32", int(sizeof(ovk::uint32))},
        {"vexo::ovk::MicrophoneStatus", int(sizeof(ovk::MicrophoneStatus))},
        {"vexo::ovk::AudioInfo", int(sizeof(ovk::AudioInfo))},
        {"vexo::ovk::Microphone", int(sizeof(ovk::Microphone))},
        {"Speaker", int(sizeof(ovk::Speaker))},
        {"Result", int(sizeof(ovk::Result))},
        {"vexo::ovk::CameraStatus", int(sizeof(ovk::CameraStatus))},
        {"vexo::String", int(sizeof(std::string))},
        {"vexo::ovk::Camera", int(sizeof(ovk::Camera))},
        {"vexo::DeviceId", int(sizeof(std::string))},
        {"vexo::ovk::User", int(sizeof(ovk::User))},
        {"vexo::ovk::UserStatus", int(sizeof(ovk::UserStatus))},
        {"vexo::UserId", int(sizeof(std::string))},
        {"vexo::ovk::ScreenWindow", int(sizeof(ovk::ScreenWindow))},
        {"vexo::ovk::ConnectionStatus", int(sizeof(ovk::ConnectionStatus))},
        {"vexo::ovk::Message", int(sizeof(ovk::Message))},
        {"vexo::ovk::OutgoingInviteType", int(sizeof(ovk::OutgoingInviteType))},
        {"vexo::ovk::OutgoingStatus", int(sizeof(ovk::OutgoingStatus))},
        {"QMap<QStirng,QString>", int(sizeof(LaunchMap))},
        {"QMap<QString,QString>", int(sizeof(LaunchMap))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = QMetaType::type(c.name);
        ASSERT_NE(id, int(QMetaType::UnknownType));
        EXPECT_EQ(QMetaType::sizeOf(id), c.size);
    }
    // The answer records and the launch map are one type each, whatever name a connection uses.
    EXPECT_EQ(QMetaType::type("LoginRespond"), qMetaTypeId<LoginRespond>());
    EXPECT_EQ(QMetaType::type("QMap<QStirng,QString>"), qMetaTypeId<LaunchMap>());
}

// A sender on another thread whose signal is connected by name, as the sign-in frame connects
// the launch socket's thread.
class MapSender : public QObject
{
    Q_OBJECT
signals:
    void sig_map(QMap<QString, QString> map);
};

class MapReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QMap<QString, QString>> received;
public slots:
    void slot_map(QMap<QString, QString> map) { received << map; }
};

TEST(MetaTypes, LaunchMapCrossesThreadsThroughAConnectionByName)
{
    registerMetaTypes();
    MapSender sender;
    MapReceiver receiver;
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(sig_map(QMap<QString,QString>)), &receiver,
                                 SLOT(slot_map(QMap<QString,QString>))));
    QThread thread;
    sender.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        &sender, [&sender] { emit sender.sig_map({{"id", "123"}}); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return !receiver.received.isEmpty(); }));
    EXPECT_EQ(receiver.received.at(0), (LaunchMap{{"id", "123"}}));
    thread.quit();
    thread.wait();
}

}  // namespace

#include "MetaTypesTest.moc"
