/*
 * Prepares what the client needs before its windows do any work. startWebService readies the
 * web-service handler on the calling thread and hands it to the worker, whose start comes last.
 * Table texts fall back to the caller's wording, and an update answer ends in a start of the
 * updater, an error tip or nothing.
 */
#include "StartUp.h"

#include "CHttpHandle.h"
#include "HttpProfileBinding.h"
#include "HttpSender.h"

#include "AppUtils.h"
#include "LaunchParams.h"
#include "LogLine.h"
#include "MsgBox.h"

#include <QtAutoUpdater/UpdateController.h>
#include <os/CrashHandler.h>
#include <ovkengine/ovkengine.h>

#include <QMetaType>
#include <QThread>

const char* const kClientVersion = "v3.7.15";

void registerMetaTypes()
{
    // The answer records of the web-service client, each under its own name.
    registerRespondMetaTypes();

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

    // The launch map keeps the name it has always been registered under, misspelt as it is; the
    // registration also makes Qt's own "QMap<QString,QString>" known, which the launch socket's
    // queued signal needs.
    qRegisterMetaType<LaunchMap>("QMap<QStirng,QString>");
}

// An entry that exists but is empty counts as missing too, so both cases give fallback.
QString stringVarOr(const char* key, const QString& fallback)
{
    const QString text = getStringVar(QString::fromLatin1(key));
    return text.isEmpty() ? fallback : text;
}

void startWebService(QThread& worker)
{
    CHttpHandle* handle = CHttpHandle::Instance();
    bindHttpHandleToProfile(handle);
    registerMetaTypes();
    HttpSender::Instance()->initConnect();
    // Qt lets an object be pushed to another thread only from the one it lives on, so the move is
    // made here, after the set-up. The types are registered earlier because a queued signal cannot
    // carry a type Qt does not know.
    handle->moveToThread(&worker);
    worker.start(QThread::InheritPriority);
}

// With ret 0, must_upgrade wins over need_upgrade, and a null controller ends the branch quietly.
// With ret -1 the message is shown even without a controller. Another ret, say 5, does nothing.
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
