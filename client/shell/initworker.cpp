/*
 * Runs the engine's session for the client: ends whatever session is open, starts a new one with
 * the site address and a token, and passes the outcome on as sig_onInitResult, whether init fails
 * at once or the engine answers later. The object registers itself as the engine's listener, so it
 * has to outlive a session started through it, and its destructor releases the engine.
 */
#include "initworker.h"

#include "CRoomProfile.h"
#include "LogLine.h"

using vexo::ovk::IOVKEngine;

initworker::initworker(QObject* parent)
    : QObject(parent)
{
}

initworker::~initworker()
{
    IOVKEngine::Instance()->release();
}

void initworker::slot_initSdkWithToken(QString token, bool joinTag)
{
    Q_UNUSED(joinTag);
    LOG_LINE << ".";
    // The engine is one shared instance, so a session left from an earlier sign-in is ended before
    // init runs on it again.
    IOVKEngine::Instance()->uninit();
    // Read from the profile on each call, so a changed address takes effect with the next
    // initialisation.
    const std::string site = CRoomProfile::Instance()->getSiteUrl().toUtf8().toStdString();
    const vexo::ovk::Result result = IOVKEngine::Instance()->init(this, site, token.toUtf8().toStdString());
    // Zero means the outcome follows through onInitResult; anything else failed at once.
    if (result != 0)
        emit sig_onInitResult(result);
}

void initworker::slot_uinitEngin()
{
    LOG_LINE << ".";
    IOVKEngine::Instance()->uninit();
}

void initworker::onInitResult(vexo::ovk::Result result)
{
    LOG_LINE << "onInitResult=" << result;
    emit sig_onInitResult(result);
}

// The session's other answers and notices are not the sign-in frame's business.
void initworker::onUninitResult(vexo::ovk::Result) {}
void initworker::onGetRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomInfo&) {}
void initworker::onFindRoomsResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomInfosType&) {}
void initworker::onScheduleRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomId&) {}
void initworker::onCancelRoomResult(vexo::ovk::uint32, vexo::ovk::Result, const vexo::ovk::RoomId&) {}
void initworker::onGetUsersCountResult(vexo::ovk::uint32, vexo::ovk::Result, vexo::ovk::uint32,
                                       const vexo::ovk::RoomId&)
{
}
void initworker::onConnectionStatusNotify(vexo::ovk::ConnectionStatus) {}
void initworker::onTokenExpiredNotify(vexo::ovk::Result) {}
void initworker::onServerMessageNotify(const vexo::ovk::String&) {}
