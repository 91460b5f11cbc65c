#include "StartUp.h"

#include "LaunchParams.h"
#include "LogLine.h"
#include "MsgBox.h"

#include <QtAutoUpdater/UpdateController.h>
#include <os/CrashHandler.h>
#include <ovkengine/ovkengine.h>

#include <QMetaType>

const char* const kClientVersion = "v3.7.15";

void registerMetaTypes()
{
    registerRespondMetaTypes();
    qRegisterMetaType<LoginRespond>("LoginRespond");
    qRegisterMetaType<IsHostInRoom>("IsHostInRoom");
    qRegisterMetaType<RoomToken>("RoomToken");
    qRegisterMetaType<ParamInfo>("ParamInfo");
    qRegisterMetaType<UserDefInfo>("UserDefInfo");
    qRegisterMetaType<PassValidate>("PassValidate");
    qRegisterMetaType<RoomLock>("RoomLock");
    qRegisterMetaType<RefreshSession>("RefreshSession");
    qRegisterMetaType<EnumBitData>("EnumBitData");
    qRegisterMetaType<OutgoingDevs>("OutgoingDevs");
    qRegisterMetaType<InviteDevRespond>("InviteDevRespond");
    qRegisterMetaType<UpdateInfo>("UpdateInfo");
    qRegisterMetaType<CreateLiveRespond>("CreateLiveRespond");
    qRegisterMetaType<DestroyLiveRespond>("DestroyLiveRespond");
    qRegisterMetaType<GetRoomLiveRespond>("GetRoomLiveRespond");
    qRegisterMetaType<GetInviteListRespond>("GetInviteListRespond");
    qRegisterMetaType<GetDefPubUrlRespond>("GetDefPubUrlRespond");
    qRegisterMetaType<InviteDevice>("InviteDevice");
    qRegisterMetaType<InviteStatus>("InviteStatus");
    qRegisterMetaType<InviteTypes>("InviteTypes");

    namespace ovk = vexo::ovk;
    qRegisterMetaType<ovk::uint32>("uint32");
    qRegisterMetaType<ovk::MicrophoneStatus>("vexo::ovk::MicrophoneStatus");
    qRegisterMetaType<ovk::AudioInfo>("vexo::ovk::AudioInfo");
    qRegisterMetaType<ovk::Microphone>("vexo::ovk::Microphone");
    qRegisterMetaType<ovk::Speaker>("Speaker");
    qRegisterMetaType<ovk::Result>("Result");
    qRegisterMetaType<ovk::CameraStatus>("vexo::ovk::CameraStatus");
    qRegisterMetaType<std::string>("vexo::String");
    qRegisterMetaType<ovk::Camera>("vexo::ovk::Camera");
    qRegisterMetaType<std::string>("vexo::DeviceId");
    qRegisterMetaType<ovk::User>("vexo::ovk::User");
    qRegisterMetaType<ovk::UserStatus>("vexo::ovk::UserStatus");
    qRegisterMetaType<std::string>("vexo::UserId");
    qRegisterMetaType<ovk::ScreenWindow>("vexo::ovk::ScreenWindow");
    qRegisterMetaType<ovk::ConnectionStatus>("vexo::ovk::ConnectionStatus");
    qRegisterMetaType<ovk::Message>("vexo::ovk::Message");
    qRegisterMetaType<ovk::OutgoingInviteType>("vexo::ovk::OutgoingInviteType");
    qRegisterMetaType<ovk::OutgoingStatus>("vexo::ovk::OutgoingStatus");

    qRegisterMetaType<LaunchMap>("QMap<QStirng,QString>");
    qRegisterMetaType<LaunchMap>();
}

void handleUpdateAnswer(bool ok, UpdateInfo info, QtAutoUpdater::UpdateController* controller)
{
    Q_UNUSED(ok);
    if (info.ret == 0) {
        if (!controller)
            return;
        if (info.must_upgrade)
            controller->start(QtAutoUpdater::UpdateController::AutomaticLevel);
        else if (info.need_upgrade)
            controller->start(QtAutoUpdater::UpdateController::InfoLevel);
    } else if (info.ret == -1) {
        LOG_LINE_FN << "update respond err=" << info.msg;
        showErrorTip(info.msg, nullptr);
    }
}

void installCrashHandler()
{
    osplat::installCrashDumpHandler("core.dmp");
}
